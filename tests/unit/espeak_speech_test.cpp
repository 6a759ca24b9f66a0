/*
 * Puts the offline voice through real synthesis and measures the clips it writes, and checks
 * separately how text is reworded for it. One table test compares speakable_text with expected
 * strings; the other tests go through EspeakSpeech::synthesize, which writes a clip, fills a list
 * of word timings and returns an error or nullopt. Each of those makes its own temporary folder,
 * so they share no files. They do share one speech library in the process, which is why lines
 * spoken from two threads, and a line spoken after failed ones, are tested too.
 */
#include "speech/espeak_speech.h"

#include "support/test_support.h"
#include "util/tools.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace ad_pipeline;
using test_support::probe_stream;
using test_support::read_file;

namespace {

const QString VOICE = QString::fromLatin1(OFFLINE_VOICE);

// Speaks `text` into `out`, leaving out the words' timings.
std::optional<SpeechError> speak(const QString& text, const QString& out,
                                 const QString& voice = VOICE) {
    // Each call has its own EspeakSpeech and its own list, so two threads calling this share
    // nothing at this level, only what lies beneath the class.
    QList<WordTiming> words;
    return EspeakSpeech().synthesize(text, voice, out, words);
}

}  // namespace

// Telephone groups are parted by commas, and a long group is cut up: the seven digits 9876543
// become 987, 65, 43. Five digits, as in 012 34, stay untouched. In a price one decimal digit
// means tenths, so 25,5 gives 50 cents; a zero part on either side is left out. The full stop of
// the shortened currency survives only where it also ends the text.
TEST(espeak_speech, text_is_written_out_as_a_listener_expects_it) {
    struct Case {
        const char* name;
        QString text;
        QString spoken;
    };
    // The address rows expect dots, dashes and slashes spelled out as words, while the scheme and
    // a closing slash vanish and a full stop after the address stays. The last two rows guard the
    // other side: a dot between two words or two digits must not be read aloud.
    const Case cases[] = {
        {"plain text", "Купи сега и спести!", "Купи сега и спести!"},
        {"numbers that are no telephone", "Само 2 000 броя за 3 дни, 2026 г.",
         "Само 2 000 броя за 3 дни, 2026 г."},
        {"telephone with spaces", "Обадете се на 0888 123 456!", "Обадете се на 0888, 123, 456!"},
        {"telephone with dashes", "0888-123-456", "0888, 123, 456"},
        {"country code", "+359 888 123 456", "+359, 888, 123, 456"},
        {"country code written together", "+359888123456", "+359, 888, 123, 456"},
        {"landline with a slash and a long group", "02/9876543", "02, 987, 65, 43"},
        {"too few digits for a telephone", "Стая 012 34", "Стая 012 34"},
        {"price", "Само 49,90 лв.", "Само 49 лева и 90 стотинки."},
        {"price inside a sentence", "49,90 лв. на брой", "49 лева и 90 стотинки на брой"},
        {"one lev and one stotinka", "1,01 лв", "1 лев и 1 стотинка"},
        {"thousands and no stotinki", "Цена: 1 299,00 лв.", "Цена: 1 299 лева."},
        {"stotinki only", "0,50 лв.", "50 стотинки."},
        {"euro", "25,5 € на брой", "25 евро и 50 цента на брой"},
        {"percent", "Отстъпка 20%!", "Отстъпка 20 процента!"},
        {"one percent and a fraction", "1 % или 1,5%", "1 процент или 1,5 процента"},
        {"web address", "Поръчай на www.primer.bg.", "Поръчай на www точка primer точка bg."},
        {"web address with a path", "primer.bg/sale", "primer точка bg наклонена черта sale"},
        {"scheme, dash and closing slash", "https://moi-magazin.bg/", "moi тире magazin точка bg"},
        {"Cyrillic domain", "магазин.бг", "магазин точка бг"},
        {"e-mail", "Пишете на info@primer.bg", "Пишете на info маймунка primer точка bg"},
        {"a missing space is no address", "Купи.Сега", "Купи.Сега"},
        {"a decimal point is no address", "3.5 кг", "3.5 кг"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(speakable_text(c.text), c.spoken);
    }
}

TEST(espeak_speech, a_line_becomes_an_audible_wav_clip_with_its_words_timed) {
    QTemporaryDir dir;
    // The space and the non-ASCII quotes in the name check that the path reaches the file system
    // unharmed.
    const QString out = dir.filePath("seg_0_raw «1».wav");
    EspeakSpeech speech;
    EXPECT_EQ(speech.audio_suffix(), "wav");
    QList<WordTiming> words;
    ASSERT_EQ(speech.synthesize("Купи сега на 0888 123 456!", VOICE, out, words), std::nullopt);
    EXPECT_TRUE(read_file(out).startsWith("RIFF"));
    EXPECT_EQ(probe_stream(out, "a", "codec_name"), "pcm_s16le");
    EXPECT_EQ(probe_stream(out, "a", "channels"), "1");
    EXPECT_EQ(probe_stream(out, "a", "sample_rate"), "22050");
    const double seconds = get_duration(out);
    EXPECT_GT(seconds, 1.0);
    EXPECT_LT(seconds, 8.0);
    // Format and length would also fit a silent clip; the loudness floor rules that out.
    EXPECT_GT(test_support::loudness_db(out, {{0.0, seconds}}).first(), -30.0);
    // The clip must be the only file in the folder, so no intermediate file may stay behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"seg_0_raw «1».wav"}));

    // The words as the voice read them: each number of the telephone once, though it is read as
    // several words; each word starting where the one before it ends, the first at once.
    QStringList texts;
    for (const WordTiming& word : words) texts << word.text;
    EXPECT_EQ(texts, QStringList({"Купи", "сега", "на", "0888", "123", "456"}));
    // Stops the test here on a wrong count, because the lines below index up to words[4].
    ASSERT_EQ(words.size(), 6);
    EXPECT_EQ(words.first().start, 0.0);
    for (qsizetype i = 0; i < words.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GT(words[i].duration, 0.05);
        if (i > 0) {
            // With no gaps allowed, a pause between words has to be counted into one of its
            // neighbours.
            EXPECT_DOUBLE_EQ(words[i].start, words[i - 1].start + words[i - 1].duration);
        }
    }
    // The last word runs to the end of the clip, closing silence included; 0.001 s is about 22
    // samples at 22050 Hz.
    EXPECT_NEAR(words.last().start + words.last().duration, seconds, 0.001);
    // A number takes longer to say than a short word.
    EXPECT_GT(words[4].duration, words[2].duration);

    // The next line's words are timed from its own start, not from the audio spoken before it
    // (eSpeak NG's state carries a few samples from line to line).
    QList<WordTiming> again;
    // The same object speaks again on purpose. Starts counted on from the first clip would be over
    // a second late, as that clip is longer than 1.0 s, far outside the 0.01 s allowed below.
    ASSERT_EQ(speech.synthesize("Купи сега на 0888 123 456!", VOICE, dir.filePath("2.wav"), again),
              std::nullopt);
    ASSERT_EQ(again.size(), words.size());
    for (qsizetype i = 0; i < words.size(); ++i) EXPECT_NEAR(again[i].start, words[i].start, 0.01);
}

TEST(espeak_speech, lines_spoken_at_once_from_two_threads_match_lines_spoken_alone) {
    // The voice varies a little from one saying to the next, so lines are told apart by length:
    // audio of two lines in one clip, or a line cut short, would be far off.
    QTemporaryDir dir;
    const QStringList texts{"Първият ред идва от първата нишка.",
                            "Вторият, по-дълъг ред, идва от втората нишка и звучи иначе."};
    QList<double> alone;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const QString out = dir.filePath(QStringLiteral("alone_%1.wav").arg(i));
        ASSERT_EQ(speak(texts[i], out), std::nullopt);
        alone << get_duration(out);
    }
    // Keeps the comparison at the end meaningful. If the first line takes 2.0 s, the second takes
    // over 2.6 s, and with 5% leeway each (up to 2.1 s, from 2.47 s) neither can pass for the
    // other.
    ASSERT_GT(alone[1], alone[0] * 1.3);

    std::vector<std::thread> threads;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        // The index is captured by value because the loop changes it while the thread runs; the
        // rest is captured by reference and must outlive the join below.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 3; ++round) {
                const QString out =
                    dir.filePath(QStringLiteral("together_%1_%2.wav").arg(i).arg(round));
                EXPECT_EQ(speak(texts[i], out), std::nullopt);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (qsizetype i = 0; i < texts.size(); ++i) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(QStringLiteral("line %1, round %2").arg(i).arg(round).toStdString());
            EXPECT_NEAR(
                get_duration(dir.filePath(QStringLiteral("together_%1_%2.wav").arg(i).arg(round))),
                alone[i], alone[i] * 0.05);
        }
    }
}

TEST(espeak_speech, failures_are_messages_and_leave_no_file) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QString text;
        QString voice;
        QString out;
        QString message;  // how the message starts
    };
    // A voice needs the prefix and a name after it to be recognised; a recognised name can still
    // fail on loading, which gives a different message. The missing folder is reported, not
    // created.
    const Case cases[] = {
        {"an online voice", "Текст", "bg-BG-KalinaNeural", dir.filePath("a.wav"),
         "непознат глас «bg-BG-KalinaNeural»"},
        {"no eSpeak voice named", "Текст", "espeak-ng:", dir.filePath("a.wav"),
         "непознат глас «espeak-ng:»"},
        {"an eSpeak voice that does not exist", "Текст", "espeak-ng:xx-nobody",
         dir.filePath("a.wav"), "офлайн гласът «xx-nobody» не може да се зареди (eSpeak NG: "},
        {"nothing to say", " \t\v\n ", VOICE, dir.filePath("a.wav"), "няма текст за озвучаване"},
        {"a folder that does not exist", "Текст", VOICE, dir.filePath("няма/a.wav"),
         "файлът «" + dir.filePath("няма/a.wav") + "» не може да бъде записан: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<WordTiming> words;
        const std::optional<SpeechError> failure =
            EspeakSpeech().synthesize(c.text, c.voice, c.out, words);
        // Ends the test when no error came back, since the lines below dereference it.
        ASSERT_TRUE(failure);
        EXPECT_TRUE(words.isEmpty());
        EXPECT_TRUE(failure->message.startsWith(c.message)) << failure->message.toStdString();
        // None of these failures may be flagged as unreachable, not even the one for an online
        // voice's name.
        EXPECT_FALSE(failure->unreachable);
        EXPECT_FALSE(QFile::exists(c.out));
    }
    // A failed voice leaves the library ready for the next line.
    EXPECT_EQ(speak("Текст", dir.filePath("b.wav")), std::nullopt);
}

// Texts pasted from anywhere, spoken through the stand-in service and burned in: none opens an
// override block in the caption script or breaks the speech request.
#include "render/render.h"
#include "steps/captions.h"
#include "support/standin_job.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace ad_pipeline;
using namespace standin_job;
using test_support::CoutCapture;
using test_support::read_file;

class hostile_texts : public StandInJob {};

TEST_F(hostile_texts, odd_texts_are_spoken_exactly_and_shown_without_markup) {
    QString long_benefit;
    while (long_benefit.size() < 2000) long_benefit += "Дълго & <предимство> ";
    long_benefit.truncate(2000);
    const QString hook = "Скоби {\\b1}удебелено{\\r} и }{ обратни, \\N въведено, \\h и C:\\път\\";
    const QStringList bullets{
        "<speak> & \"кавички\" 'апостроф' </voice> &amp; ]]> <!-- -->",
        "Емоджи 😀🔥👍🏽 👨‍👩‍👧 и שלום עולם مرحبا "
        "\u200fсмесено\u200e",
        "Табулация\tи\vвертикална\fстраница\u0085NEL\u2028LS",
        "!!! ?!… —– ... ;:,. ()",
        long_benefit,
    };
    const QString cta_spoken = "Поръчай сега & спести";
    const QString link = "www.пример.бг/?a=1&b={2}\\N";
    make_photo(base.filePath("снимка.jpg"));
    const QString out = base.filePath("реклама.mp4");
    CoutCapture log;
    ASSERT_TRUE(render_ad({.hook = hook,
                           .bullets = bullets,
                           .cta = cta_spoken,
                           .link = link,
                           .images = {base.filePath("снимка.jpg")},
                           .voice = VOICE},
                          out, job_options()))
        << log.text().toStdString();
    expect_advert(out);

    // The speech requests stayed well-formed and carried the texts exactly.
    const speech_standin::Counters heard = server->counters();
    EXPECT_EQ(heard.problems, QStringList());
    QStringList texts;
    for (const speech_standin::Request& request : heard.requests) texts << request.text;
    ASSERT_GE(texts.size(), 7);
    // The long benefit in pieces cut between its words, none of them lost.
    const QStringList long_pieces = texts.mid(5, texts.size() - 6);
    EXPECT_GT(long_pieces.size(), 1) << "the long benefit was meant to be cut";
    EXPECT_EQ(long_pieces.join(' '), long_benefit.trimmed());
    // The rest whole. Controls an XML document cannot carry (the vertical tab, the form feed)
    // become spaces; the tab, the next-line and line-separator characters and the direction marks
    // stay as they were.
    EXPECT_EQ(
        texts.mid(0, 5) + texts.mid(texts.size() - 1),
        (QStringList{
            "Скоби {\\b1}удебелено{\\r} и }{ обратни, \\N въведено, \\h и C:\\път\\",
            "<speak> & \"кавички\" 'апостроф' </voice> &amp; ]]> <!-- -->",
            "Емоджи 😀🔥👍🏽 👨‍👩‍👧 и שלום עולם مرحبا "
            "\u200fсмесено\u200e",
            "Табулация\tи вертикална страница\u0085NEL\u2028LS",
            "!!! ?!… —– ... ;:,. ()",
            "Поръчай сега & спести",
        }));

    // Every caption stays one Dialogue line whose only override blocks are the engine's own tag
    // and the emoji font's around a run of emoji.
    const QStringList lines =
        QString::fromUtf8(read_file(in_job("captions.ass"))).split('\n', Qt::SkipEmptyParts);
    QStringList dialogues = lines.filter(QRegularExpression("^Dialogue: "));
    EXPECT_EQ(lines.size(), 11 + 7) << "a text broke a script line";
    ASSERT_EQ(dialogues.size(), 7);
    // A brace of the text is escaped ("\\{"), a backslash followed by a word joiner ("\u2060").
    const QRegularExpression block_brace(R"((?<!\\)[{}])");
    for (const QString& line : dialogues) {
        SCOPED_TRACE(line.toStdString());
        const QString emoji_font = "{\\fn" + EMOJI_FONT + '}';
        EXPECT_EQ(QString(line).remove(emoji_font).remove("{\\fn}").count(block_brace), 2);
        EXPECT_TRUE(line.section(',', 9).startsWith("{\\fad(120,120)"));
    }
    EXPECT_TRUE(dialogues[0].endsWith(
        "}Скоби \\{\\\u2060b1\\}удебелено\\{\\\u2060r\\} и \\}\\{ обратни, \\\u2060N "
        "въведено, \\\u2060h и C:\\\u2060път\\\u2060"));
    // The emoji in the emoji font, the skin tone left out.
    EXPECT_TRUE(dialogues[2].contains(
        "Емоджи {\\fnSymbola}😀🔥👍{\\fn} {\\fnSymbola}👨‍👩‍👧{\\fn} и "));
    EXPECT_TRUE(
        dialogues[6].endsWith("}Поръчай сега & спести\\Nwww.пример.бг/?a=1&b=\\{2\\}\\\u2060N"));
}

TEST_F(hostile_texts, a_line_of_only_blanks_fails_the_job_with_a_clear_message) {
    make_photo(base.filePath("снимка.jpg"));
    CoutCapture log;
    // One step at a time, so that what was made before the failure is known to the file.
    EXPECT_FALSE(render_ad({.hook = "Кука",
                            .bullets = {" \t\v\f "},
                            .cta = "Купи",
                            .images = {base.filePath("снимка.jpg")},
                            .voice = VOICE},
                           base.filePath("реклама.mp4"), job_options(1)));
    EXPECT_TRUE(log.text().endsWith("ГРЕШКА при озвучаване: няма текст за озвучаване\n" +
                                    job_line("TTS провал на реплика 1.\n")))
        << log.text().toStdString();
    EXPECT_EQ(job_files(), (QStringList{"gap_0.wav", "seg_0.wav", "seg_0_raw.mp3"}));
}

TEST_F(hostile_texts, a_voice_longer_than_any_advert_stops_the_job_before_its_slides) {
    // Lines the engine is given as they are (the front ends hold texts to their lengths), spoken
    // at a pace that makes them longer than the platforms take.
    speech_standin::Knobs knobs = server->knobs();
    knobs.durations = {{"Кука", 100.0}, {"Второ", 90.0}};
    server->set_knobs(knobs);
    make_photo(base.filePath("снимка.jpg"));
    // Step by step each line is measured as it is padded, in a single pass all of them once the
    // voice track is made.
    for (const bool single_pass : {false, true}) {
        for (const int max_encodes : {1, 2}) {
            SCOPED_TRACE(max_encodes);
            SCOPED_TRACE(single_pass);
            QDir(job_dir()).removeRecursively();
            RenderOptions options = job_options(max_encodes);
            options.single_pass = single_pass;
            CoutCapture log;
            EXPECT_FALSE(render_ad({.hook = "Кука",
                                    .bullets = {"Второ"},
                                    .cta = "Купи",
                                    .images = {base.filePath("снимка.jpg")},
                                    .voice = VOICE},
                                   base.filePath("реклама.mp4"), options));
            static const QRegularExpression stopped(
                "ГРЕШКА: гласът е дълъг поне 19\\d\\.\\d s, а най-дългата реклама, която "
                "платформите приемат, е 180 s\\. Съкрати текста\\.\n$");
            EXPECT_TRUE(stopped.match(log.text()).hasMatch()) << log.text().toStdString();
            EXPECT_FALSE(log.text().contains("обща дължина")) << log.text().toStdString();
            const QStringList made = job_files();
            EXPECT_TRUE(made.filter(QRegularExpression("^slide_|^base|^final")).isEmpty())
                << made.join(' ').toStdString();
            // One step at a time nothing of the pictures is begun at all.
            if (max_encodes == 1) {
                EXPECT_TRUE(made.filter("comp").isEmpty()) << made.join(' ').toStdString();
            }
            EXPECT_FALSE(QFile::exists(base.filePath("реклама.mp4")));
        }
    }
}

TEST_F(hostile_texts, an_end_card_counts_towards_the_longest_advert) {
    // 176.5 s of voice fits alone; with a five-second card it does not.
    speech_standin::Knobs knobs = server->knobs();
    knobs.durations = {{"Кука", 100.0}, {"Второ", 76.0}};
    server->set_knobs(knobs);
    make_photo(base.filePath("снимка.jpg"));
    CoutCapture log;
    EXPECT_FALSE(render_ad({.hook = "Кука",
                            .bullets = {"Второ"},
                            .cta = "Купи",
                            .images = {base.filePath("снимка.jpg")},
                            .voice = VOICE,
                            .end_card_seconds = 5},
                           base.filePath("реклама.mp4"), job_options()));
    static const QRegularExpression stopped(
        "ГРЕШКА: гласът и финалният кадър са дълги поне 18\\d\\.\\d s, а най-дългата реклама, "
        "която платформите приемат, е 180 s\\. Съкрати текста или финалния кадър\\.\n$");
    EXPECT_TRUE(stopped.match(log.text()).hasMatch()) << log.text().toStdString();
    EXPECT_FALSE(QFile::exists(base.filePath("реклама.mp4")));
}

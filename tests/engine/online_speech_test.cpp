// What both online engines do alike, run over each against the stand-in: a line written whole
// however its answer arrives, the text as sent, and the failures that come before any answer.
#include "support/standin_fixture.h"
#include "support/test_support.h"
#include "util/tools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

using namespace ad_pipeline;
using speech_standin::Fault;
using standin_fixture::KALINA;
using standin_fixture::KEY;
using standin_fixture::Service;
using test_support::described;

namespace {

// One way a complete answer may come.
struct Delivery {
    const char* name;
    Fault fault;
    int chunk_bytes = speech_standin::Knobs().chunk_bytes;
    bool outlasts_inactivity = false;  // the whole answer takes longer than the inactivity limit
};

// An online engine and what sets it apart from the other.
struct OnlineEngine {
    const char* name;
    Service service;
    std::vector<Delivery> deliveries;  // the answers of its service that come whole
    bool tells_words;                  // reports when each word is heard
    QString profile;                   // the connection profile of the first request; "" for none
    int status;                        // the HTTP status of an answered request; 0 for none
    int turns;                         // turns ended with turn.end for one line
};

const OnlineEngine ENGINES[] = {
    {"free",
     Service::Free,
     {
         {"plain", Fault::None},
         {"malformed metadata and unknown paths between the audio", Fault::Interleaved},
         {"continuation frames", Fault::Fragmented},
         // Messages arrive 150 ms apart, two MP3 frames each, for over three seconds: the answer
         // takes longer than the inactivity limit, a gap between two of its messages far less.
         {"slow trickle", Fault::Trickle, 288, true},
     },
     true,
     "A",
     0,
     1},
    {"keyed",
     Service::Keyed,
     {
         {"at once", Fault::None},
         // Pieces of 720 bytes 150 ms apart, for about a second and a half: the answer takes
         // longer than the 1 s inactivity limit, a gap between two of its pieces far less.
         {"slowly", Fault::SlowBody, 720, true},
     },
     false,
     "",
     200,
     0},
};

// Names the engine in the test's name and in failures.
void PrintTo(const OnlineEngine& engine, std::ostream* os) { *os << engine.name; }

class online_speech : public testing::TestWithParam<OnlineEngine>,
                      protected standin_fixture::StandIn {
protected:
    void SetUp() override { start(GetParam().service); }

    void TearDown() override { expect_key_named_nowhere(log); }

    // The inactivity limit of the engine under test, as the fixture gives it.
    qint64 inactivity_ms() const {
        return GetParam().service == Service::Free ? free_timeouts().inactivity_ms
                                                   : keyed_options().timeouts.inactivity_ms;
    }

    // Speaks `text` with `voice` into `target` and its words into `words`.
    std::optional<SpeechError> speak(const QString& text, const QString& voice = KALINA,
                                     const QString& target = {}) {
        words.clear();
        std::optional<SpeechError> error =
            engine()->synthesize(text, voice, target.isEmpty() ? out : target, words);
        if (error) {
            EXPECT_FALSE(error->message.contains(KEY)) << error->message.toStdString();
        }
        return error;
    }

    test_support::CoutCapture log;
};

}  // namespace

TEST_P(online_speech, a_line_is_written_whole_as_the_concatenated_audio) {
    const OnlineEngine& engine = GetParam();
    const QString text = "Купи сега и спести!";
    for (const Delivery& delivery : engine.deliveries) {
        SCOPED_TRACE(delivery.name);
        set_fault(delivery.fault);
        speech_standin::Knobs knobs = server.knobs();
        knobs.chunk_bytes = delivery.chunk_bytes;
        server.set_knobs(knobs);
        QElapsedTimer clock;
        clock.start();
        ASSERT_EQ(speak(text), std::nullopt);
        if (delivery.outlasts_inactivity) {
            EXPECT_GT(clock.elapsed(), inactivity_ms());
        }
        EXPECT_EQ(test_support::read_file(out), expected_audio(text));
        EXPECT_EQ(described(words), engine.tells_words ? expected_words(text) : QStringList());
        const speech_standin::Counters counters = server.counters();
        EXPECT_EQ(counters.connections, 1);
        EXPECT_EQ(counters.turns, engine.turns);
        EXPECT_TRUE(counters.problems.isEmpty()) << counters.problems.join("; ").toStdString();
        const QList<speech_standin::Request> sent = requests();
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0].profile, engine.profile);
        EXPECT_EQ(sent[0].status, engine.status);
        EXPECT_EQ(sent[0].voice, KALINA);
        EXPECT_EQ(sent[0].text, text);
    }
    // 19 characters at 0.06 s: the MP3 lasts 1.14 s and the encoder's padding.
    EXPECT_GE(get_duration(out), 1.14);
    EXPECT_LE(get_duration(out), 1.24);
    EXPECT_TRUE(test_support::read_file(out).startsWith("\xFF\xF3\x64"));
    // Written whole: no temporary file is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QFileInfo(out).fileName()});
}

TEST_P(online_speech, text_reaches_the_service_exactly_and_long_text_goes_in_pieces_in_order) {
    struct Case {
        const char* name;
        QString text;
        QStringList received;  // what the stand-in reads after unescaping; none: nothing is sent
    };
    const Case cases[] = {
        {"markup characters and quotes",
         "Купи & <спести> \"сега\" 'днес' 20%!",
         {"Купи & <спести> \"сега\" 'днес' 20%!"}},
        {"Cyrillic and emoji",
         "Здравей, свят 😀👍🏽",
         {"Здравей, свят 😀👍🏽"}},
        {"vertical tab and other controls", "първо\vвторо\x01трето", {"първо второ трето"}},
        {"whitespace only", " \t\v\n ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_fault(Fault::None);
        const std::optional<SpeechError> error = speak(c.text);
        QStringList received;
        for (const speech_standin::Request& request : requests()) received.append(request.text);
        EXPECT_EQ(received, c.received);
        if (c.received.isEmpty()) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->message, "няма текст за озвучаване");
            EXPECT_EQ(server.counters().connections, 0);
        } else {
            EXPECT_EQ(error, std::nullopt);
        }
    }

    SCOPED_TRACE("long text");
    QString long_text;
    for (int i = 0; long_text.size() < 5000; ++i) {
        long_text += QString("Ред %1 & <нещо> \"в кавички\".\n").arg(i);
    }
    speech_standin::Knobs short_tones = server.knobs();
    short_tones.seconds_per_char = 0.0001;
    server.set_knobs(short_tones);
    set_fault(Fault::None);
    ASSERT_EQ(speak(long_text), std::nullopt);
    const QList<speech_standin::Request> sent = requests();
    ASSERT_GE(sent.size(), 3);
    QByteArray audio;
    QString joined;
    for (const speech_standin::Request& request : sent) {
        EXPECT_LE(request.escaped_bytes, 4096);
        audio += expected_audio(request.text);
        joined += request.text + '\n';
    }
    EXPECT_EQ(joined, long_text);
    EXPECT_EQ(test_support::read_file(out), audio);
}

TEST_P(online_speech, an_unknown_voice_and_an_unwritable_file_are_messages_not_exceptions) {
    const std::optional<SpeechError> unknown = speak("Текст", "bg-BG-'Kalina'");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->message, "непознат глас «bg-BG-'Kalina'»");
    EXPECT_FALSE(unknown->unreachable);
    EXPECT_EQ(server.counters().connections, 0);

    const QString blocked = dir.filePath("няма такава папка/изход.mp3");
    const std::optional<SpeechError> error = speak("Текст", KALINA, blocked);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message.startsWith("файлът «" + blocked + "» не може да бъде записан: "))
        << error->message.toStdString();
}

TEST_P(online_speech, nothing_listening_fails_at_once_as_unreachable) {
    std::unique_ptr<SpeechEngine> speech = engine();
    server.stop();
    const std::optional<SpeechError> error = speech->synthesize("Текст", KALINA, out, words);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message,
              "няма връзка с гласовата услуга (Connection refused); проверете връзката с интернет");
    EXPECT_TRUE(error->unreachable);
    EXPECT_FALSE(QFile::exists(out));
}

INSTANTIATE_TEST_SUITE_P(engines, online_speech, testing::ValuesIn(ENGINES));

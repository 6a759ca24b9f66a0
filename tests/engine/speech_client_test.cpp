#include "speech/edge_speech.h"
#include "speech/speech_protocol.h"
#include "speech_standin.h"
#include "support/standin_fixture.h"
#include "support/test_support.h"
#include "util/tools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace ad_pipeline;
using speech_standin::Fault;
using speech_standin::Knobs;
using speech_standin::SpeechStandIn;
using test_support::described;

namespace {

using standin_fixture::KALINA;

class speech_client : public testing::Test, protected standin_fixture::StandIn {
protected:
    void SetUp() override { start(standin_fixture::Service::Free); }

    EdgeSpeechOptions options() { return free_options(); }

    // Speaks `text` into `out` and its words into `words`.
    std::optional<SpeechError> speak(const QString& text, const QString& voice = KALINA) {
        // A new client for each line, so what a second call knows from the first has come through
        // the memory. words is emptied first, so that what a test finds in it belongs to this
        // call.
        EdgeSpeech speech(options());
        words.clear();
        return speech.synthesize(text, voice, out, words);
    }
};

}  // namespace

// The counts are one handshake for each refusal and one for the success. With the clock ahead and
// A refused, A fails on its clock-based token, A with the corrected clock fails as a profile, and
// B is accepted, so 3. With all but D refused and the clock ahead it is 1+3+1 = 5.
TEST_F(speech_client, profiles_fall_back_and_the_clock_is_corrected) {
    struct Case {
        const char* name;
        qint64 clock_offset_s;
        QStringList refused;
        int first_handshakes;
        QString profile;
    };
    const Case cases[] = {
        {"legacy host refused", 0, {"A"}, 2, "B"},
        {"server clock 7 minutes ahead", 420, {}, 2, "A"},
        {"clock ahead and legacy host refused", 420, {"A"}, 3, "B"},
        {"A and B refused", 0, {"A", "B"}, 3, "C"},
        {"all but D refused", 0, {"A", "B", "C"}, 4, "D"},
        {"clock ahead and all but D refused", 420, {"A", "B", "C"}, 5, "D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without these resets a case would start from the profile and skew the one before it
        // found, and take fewer handshakes. reported_profile goes back to -1 so that the profile
        // is logged again.
        memory.preferred_profile = 0;
        memory.clock_skew = 0;
        memory.reported_profile = -1;
        Knobs knobs;
        knobs.clock_offset_s = c.clock_offset_s;
        knobs.refused_profiles = c.refused;
        server.set_knobs(knobs);
        server.reset_counters();
        test_support::CoutCapture log;
        ASSERT_EQ(speak("Първи ред"), std::nullopt);
        EXPECT_EQ(server.counters().handshakes, c.first_handshakes);
        EXPECT_NEAR(memory.clock_skew.load(), c.clock_offset_s, 2);
        // The next line goes straight to what worked.
        ASSERT_EQ(speak("Втори ред"), std::nullopt);
        const speech_standin::Counters counters = server.counters();
        EXPECT_EQ(counters.handshakes, c.first_handshakes + 1);
        EXPECT_EQ(counters.requests.size(), 2);
        EXPECT_EQ(counters.requests.last().profile, c.profile);
        // The whole log is one line although two were spoken: a profile is reported when first
        // used, not for each line.
        EXPECT_EQ(log.text(), "Гласова услуга: профил " + c.profile + " (127.0.0.1)\n");
    }
}

// Starts from each profile in turn. First it is accepted at once, then refused, and the client
// must move on to the next, with D going round to A by the modulo. That makes 1 + 2 = 3
// handshakes, with one refusal on record.
TEST_F(speech_client, every_profile_is_told_apart_accepted_and_refused_on_its_own) {
    for (size_t i = 0; i < SPEECH_PROFILES.size(); ++i) {
        const QString name = SPEECH_PROFILES[i].name;
        const QString next = SPEECH_PROFILES[(i + 1) % SPEECH_PROFILES.size()].name;
        SCOPED_TRACE(name.toStdString());
        Knobs knobs;
        server.set_knobs(knobs);
        server.reset_counters();
        memory.preferred_profile = static_cast<int>(i);
        ASSERT_EQ(speak("Текст"), std::nullopt);
        knobs.refused_profiles = {name};
        server.set_knobs(knobs);
        memory.preferred_profile = static_cast<int>(i);
        ASSERT_EQ(speak("Текст"), std::nullopt);
        const speech_standin::Counters counters = server.counters();
        EXPECT_EQ(counters.handshakes, 3);
        EXPECT_EQ(counters.refusal_reasons, QStringList{"profile " + name + " refused"});
        ASSERT_EQ(counters.requests.size(), 2);
        EXPECT_EQ(counters.requests[0].profile, name);
        EXPECT_EQ(counters.requests[1].profile, next);
    }

    SCOPED_TRACE("every profile refused, the clock 7 minutes ahead");
    // Starting at A fixes the order of the refusals below. The token is put right once and each of
    // the four profiles is then tried once, so the search ends after 5 refusals instead of going
    // round again.
    memory.preferred_profile = 0;
    Knobs knobs;
    knobs.clock_offset_s = 420;
    knobs.refused_profiles = {"A", "B", "C", "D"};
    server.set_knobs(knobs);
    server.reset_counters();
    const std::optional<SpeechError> error = speak("Текст");
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message.contains("отказа достъп (403)")) << error->message.toStdString();
    EXPECT_EQ(server.counters().refusal_reasons,
              (QStringList{"wrong Sec-MS-GEC for profile A", "profile A refused",
                           "profile B refused", "profile C refused", "profile D refused"}));
}

// A 403 moves on through the profiles, so 403 everywhere ends after 4. Throttling is retried: two
// faults and a success make 3 handshakes, and without end it gives up after 4, the first try and
// three more. A fault_times of -1 means without end, and a retry_after_s of -1 means no such
// header.
TEST_F(speech_client, refusals_and_throttling_are_bounded) {
    struct Case {
        const char* name;
        Fault fault;
        int fault_times;
        int retry_after_s;
        bool succeeds;
        int handshakes;
        QString message;
    };
    const Case cases[] = {
        {"403 everywhere", Fault::Refuse403, -1, -1, false, 4, "отказа достъп (403)"},
        {"429 twice", Fault::Throttle429, 2, -1, true, 3, ""},
        {"429 twice with Retry-After", Fault::Throttle429, 2, 0, true, 3, ""},
        {"429 forever", Fault::Throttle429, -1, -1, false, 4, "претоварена (429)"},
        {"503 twice", Fault::Unavailable503, 2, -1, true, 3, ""},
        {"503 forever", Fault::Unavailable503, -1, -1, false, 4, "претоварена (503)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counters aren't reset in this loop, yet the expected counts go from 4 down to 3, so
        // each case relies on set_fault to start them afresh.
        set_fault(c.fault, c.fault_times, c.retry_after_s);
        const std::optional<SpeechError> error = speak("Текст");
        EXPECT_EQ(server.counters().handshakes, c.handshakes);
        EXPECT_EQ(QFile::exists(out), c.succeeds);
        if (c.succeeds) {
            EXPECT_EQ(error, std::nullopt);
        } else {
            ASSERT_TRUE(error);
            EXPECT_TRUE(error->message.contains(c.message)) << error->message.toStdString();
        }
    }
}

// How often a line is tried depends on what went wrong: a dropped connection up to 3 times,
// silence or a turn without audio twice, and a refused voice, too long an audio or a malformed
// frame just once. A fault that strikes once costs one extra connection, hence 2 and success.
TEST_F(speech_client, broken_turns_are_retried_as_far_as_sensible) {
    struct Case {
        const char* name;
        Fault fault;
        int fault_times;
        QString voice;
        int connections;
        QString message;  // empty: success
    };
    const Case cases[] = {
        {"silence", Fault::Silence, -1, KALINA, 2, "не отговори навреме"},
        {"close before audio", Fault::CloseBeforeAudio, -1, KALINA, 3, "прекъсна връзката"},
        {"reset before audio", Fault::ResetBeforeAudio, -1, KALINA, 3, "прекъсна връзката"},
        {"close after half the audio", Fault::CloseMidAudio, -1, KALINA, 3, "прекъсна връзката"},
        {"close after half the audio once", Fault::CloseMidAudio, 1, KALINA, 2, ""},
        {"turn.end without audio", Fault::NoAudio, -1, KALINA, 2, "не беше получен звук"},
        {"turn.end without audio once", Fault::NoAudio, 1, KALINA, 2, ""},
        {"unknown voice", Fault::None, -1, "bg-BG-NobodyNeural", 1,
         "отказа заявката: Unsupported voice bg-BG-NobodyNeural."},
        {"audio too long", Fault::CloseTooLong, -1, KALINA, 1,
         "exceeded the configured maximum media duration of 600000ms"},
        {"binary frame of 1 byte", Fault::FrameTooShort, -1, KALINA, 1, "неразбираем отговор"},
        {"header length beyond the frame", Fault::FrameHeaderTooLong, -1, KALINA, 1,
         "неразбираем отговор"},
        {"Path:video", Fault::FramePathVideo, -1, KALINA, 1, "Path «video»"},
        {"audio/webm", Fault::FrameTypeWebm, -1, KALINA, 1, "audio/webm"},
        {"audio/mpeg without payload", Fault::FrameEmptyMpeg, -1, KALINA, 1, "неразбираем отговор"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_fault(c.fault, c.fault_times);
        const std::optional<SpeechError> error = speak("Кратък текст", c.voice);
        EXPECT_EQ(server.counters().connections, c.connections);
        if (c.message.isEmpty()) {
            EXPECT_EQ(error, std::nullopt);
            // Compared whole: had the half received before a break been kept, the file would be
            // longer than one answer.
            EXPECT_EQ(test_support::read_file(out), expected_audio("Кратък текст"));
            // Only the answer that was kept: none of the words of a turn that broke off.
            EXPECT_EQ(described(words), expected_words("Кратък текст"));
        } else {
            ASSERT_TRUE(error);
            EXPECT_TRUE(error->message.contains(c.message)) << error->message.toStdString();
            EXPECT_FALSE(QFile::exists(out));
            EXPECT_TRUE(words.isEmpty());
        }
    }
}

TEST_F(speech_client, a_socket_left_open_after_turn_end_does_not_delay_the_line) {
    // The stand-in, like the service, keeps the socket open; with the product's 30 s inactivity
    // limit, waiting for the server to close would show.
    EdgeSpeechOptions settings = options();
    settings.timeouts = SpeechTimeouts{};
    EdgeSpeech speech(settings);
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(speech.synthesize("Текст", KALINA, out, words), std::nullopt);
    // Half the limit, 15 s, lies far above a normal answer and well below a wait that runs into
    // the timeout, so a slow machine doesn't fail the test.
    EXPECT_LT(clock.elapsed(), SPEECH_INACTIVITY_TIMEOUT_MS / 2);
}

TEST_F(speech_client, words_come_timed_from_the_start_of_the_line_also_for_a_text_in_pieces) {
    // As the service does, the stand-in reports words without the signs around them: 5 words of
    // 25 characters, 1.5 s, each word 0.3 s.
    ASSERT_EQ(speak("Купи сега — и спести 20%!"), std::nullopt);
    EXPECT_EQ(described(words), QStringList({"Купи 0+0.3", "сега 0.3+0.3", "и 0.6+0.3",
                                             "спести 0.9+0.3", "20 1.2+0.3"}));

    // Each piece of a long text is answered on its own, its words timed from the start of its
    // own audio, which follows the audio received for the pieces before it.
    Knobs short_tones;
    short_tones.seconds_per_char = 0.0001;
    server.set_knobs(short_tones);
    server.reset_counters();
    QString long_text;
    // The number makes each sentence different, so a piece that was lost, repeated or out of order
    // shows in the words.
    for (int i = 0; long_text.size() < 6000; ++i) long_text += QString("Дума%1 и още. ").arg(i);
    ASSERT_EQ(speak(long_text), std::nullopt);
    const QList<speech_standin::Request> requests = server.counters().requests;
    ASSERT_GE(requests.size(), 2);
    QList<WordTiming> expected;
    qsizetype audio_before = 0;
    for (const speech_standin::Request& request : requests) {
        for (WordTiming word : speech_standin::word_boundaries(request.text, short_tones)) {
            // Bytes received so far over bytes per second give the shift in seconds. The piece's
            // own audio is added only after its words, so the first piece is shifted by 0.
            word.start += audio_before / SPEECH_AUDIO_BYTES_PER_SECOND;
            expected << word;
        }
        audio_before += expected_audio(request.text).size();
    }
    ASSERT_EQ(words.size(), expected.size());
    for (qsizetype i = 0; i < words.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(words[i].text, expected[i].text);
        EXPECT_NEAR(words[i].start, expected[i].start, 1e-9);
        EXPECT_NEAR(words[i].duration, expected[i].duration, 1e-9);
    }
    // The first piece asks for half a second of audio (its least) and receives 21 frames of
    // 24 ms: the second piece's words follow the audio received, not the length asked for.
    const qsizetype first_of_second =
        speech_standin::word_boundaries(requests[0].text, short_tones).size();
    // 21 frames are 0.504 s; counting the half second asked for would put these words 4 ms early.
    EXPECT_DOUBLE_EQ(words[first_of_second].start, 21 * 0.024);
    EXPECT_EQ(test_support::read_file(out).size(), audio_before);
}

// The message has to name the setting and repeat the address as given, so that whoever set it can
// see what to change.
TEST_F(speech_client, a_service_address_that_is_no_websocket_is_a_message) {
    EdgeSpeechOptions settings = options();
    settings.base_url = "http://127.0.0.1:1/speech";
    EXPECT_EQ(
        EdgeSpeech(settings).synthesize("Текст", KALINA, out, words)->message,
        "LUMERIO_SPEECH_URL трябва да е адрес ws:// или wss://, а е «http://127.0.0.1:1/speech»");
}

TEST(speech_client_tls, wss_works_only_with_a_trusted_certificate) {
    QTemporaryDir dir;
    const std::optional<speech_standin::TlsIdentity> identity =
        speech_standin::make_test_identity();
    ASSERT_TRUE(identity);
    SpeechStandIn server;
    ASSERT_TRUE(server.start(0, identity));
    ASSERT_TRUE(server.url().startsWith("wss://localhost:"));
    SpeechMemory memory;
    EdgeSpeechOptions options;
    options.base_url = server.url();
    options.memory = &memory;  // the product's timeouts: a TLS handshake under load takes its time
    const QString out = dir.filePath("tls.mp3");
    QList<WordTiming> words;

    const std::optional<SpeechError> error =
        EdgeSpeech(options).synthesize("Текст", KALINA, out, words);
    ASSERT_TRUE(error);
    EXPECT_TRUE(
        error->message.startsWith("сертификатът на гласовата услуга не е приет (The certificate "
                                  "is self-signed, and untrusted)"))
        << error->message.toStdString();
    // No handshake reached the server: the client broke off at the certificate, before the
    // WebSocket request.
    EXPECT_EQ(server.counters().handshakes, 0);

    // The same self-signed certificate is now passed as an extra CA and nothing else changes, so
    // the success comes from that. The single turn counted below shows that the first attempt
    // spoke nothing.
    options.extra_ca = {identity->certificate};
    EXPECT_EQ(EdgeSpeech(options).synthesize("Текст", KALINA, out, words), std::nullopt);
    EXPECT_GT(QFile(out).size(), 0);
    EXPECT_EQ(server.counters().turns, 1);
}

// The flag is set when no profile gets in, when no answer comes in time and when nothing listens.
// A service that answers, even by throttling, refusing the voice or sending something unreadable,
// leaves it false.
TEST_F(speech_client, only_a_service_that_never_answers_counts_as_unreachable) {
    struct Case {
        const char* name;
        Fault fault;
        QStringList refused_profiles;
        QString voice;
        bool unreachable;
    };
    const Case cases[] = {
        {"every profile refused", Fault::None, {"A", "B", "C", "D"}, KALINA, true},
        {"no answer in time", Fault::Silence, {}, KALINA, true},
        {"overloaded", Fault::Throttle429, {}, KALINA, false},
        {"the voice refused", Fault::None, {}, "bg-BG-NobodyNeural", false},
        {"closed before the audio", Fault::CloseBeforeAudio, {}, KALINA, false},
        {"no audio", Fault::NoAudio, {}, KALINA, false},
        {"an unreadable frame", Fault::FrameTooShort, {}, KALINA, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Knobs knobs;
        knobs.fault = c.fault;
        knobs.refused_profiles = c.refused_profiles;
        server.set_knobs(knobs);
        memory.preferred_profile = 0;
        const std::optional<SpeechError> error = speak("Текст", c.voice);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->unreachable, c.unreachable) << error->message.toStdString();
    }

    SCOPED_TRACE("nothing listening");
    EdgeSpeechOptions settings = options();
    // The settings were taken while the server ran and are used after it stopped, so they lead to
    // an address where nothing listens any more.
    server.stop();
    const std::optional<SpeechError> error =
        EdgeSpeech(settings).synthesize("Текст", KALINA, out, words);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->unreachable) << error->message.toStdString();
}

// Takes without_exceptions through its four ways out. Success and a returned error pass unchanged,
// unreachable included; a std::exception gives its what() after a general phrase; anything else
// thrown, such as an int, has no text to add and gives the phrase alone. What is thrown leaves
// unreachable false.
TEST(speech_engine, whatever_a_synthesis_throws_ends_the_line_with_a_message) {
    EXPECT_EQ(without_exceptions([] { return std::optional<SpeechError>(); }), std::nullopt);
    struct Case {
        const char* name;
        std::function<std::optional<SpeechError>()> synthesis;
        QString message;
        bool unreachable;
    };
    const Case cases[] = {
        {"its own error",
         [] {
             return std::optional(SpeechError{"отказ", true});
         },
         "отказ", true},
        {"an exception",
         []() -> std::optional<SpeechError> { throw std::runtime_error("диск пълен"); },
         "неочаквана грешка: диск пълен", false},
        {"anything else", []() -> std::optional<SpeechError> { throw 42; }, "неочаквана грешка",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<SpeechError> error = without_exceptions(c.synthesis);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message, c.message);
        EXPECT_EQ(error->unreachable, c.unreachable);
    }
}

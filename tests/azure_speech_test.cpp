#include "speech/azure_speech.h"

#include "speech_standin.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ad_pipeline;
using speech_standin::Fault;
using speech_standin::Knobs;
using speech_standin::SpeechStandIn;

namespace {

const QString KALINA = "bg-BG-KalinaNeural";
// Looks like a real key, so that a slip that prints it would show in the output checks.
const QString KEY = "5f3c9a1e7b2d4c6e8f0a1b2c3d4e5f60";

// GoogleTest builds a new fixture object for every test, so server, folder, captured output and
// word list start fresh; only the TLS identity is shared by the suite.
class azure_speech : public testing::Test {
protected:
    // Made once for the suite and reused by every server start. It is optional so that a failed
    // creation stops SetUp at its first assertion instead of being dereferenced.
    static inline std::optional<speech_standin::TlsIdentity> identity;

    static void SetUpTestSuite() { identity = speech_standin::make_test_identity(); }

    // A failed ASSERT here makes GoogleTest skip the test body, while TearDown still runs.
    void SetUp() override {
        ASSERT_TRUE(identity);
        ASSERT_TRUE(server.start(0, identity));
        Knobs knobs;
        knobs.azure_key = KEY;
        server.set_knobs(knobs);
    }

    // Nothing the client wrote, and nothing the stand-in noted, names the key.
    void TearDown() override {
        EXPECT_FALSE(log.text().contains(KEY)) << log.text().toStdString();
        const speech_standin::Counters counters = server.counters();
        EXPECT_FALSE((counters.problems + counters.refusal_reasons).join(' ').contains(KEY));
        // It tells no word timings: its captions share each clip by their words' length.
        EXPECT_TRUE(words.isEmpty());
    }

    // Gives each caller its own copy to alter. The address is read from the server at the time of
    // the call, so take the options while it is still running.
    AzureSpeechOptions options() const {
        AzureSpeechOptions result;
        result.key = KEY;
        result.base_url = server.azure_url();
        result.extra_ca = {identity->certificate};
        // Short waits, so that the timeout paths take a second or two.
        result.timeouts.inactivity_ms = 1000;
        // Kept well above the inactivity limit: the silent case takes two requests that each wait
        // 1000 ms, and the slow body needs about a second in all.
        result.timeouts.line_ms = 8000;
        result.timeouts.retry_delay_ms = 20;
        result.timeouts.backoff_ms = 20;
        return result;
    }

    // Takes the engine from the caller, so that several lines can go through one engine and share
    // what it remembers. Every failure message passes the key check here, whichever test caused
    // it.
    std::optional<SpeechError> speak(const QString& text, AzureSpeech& speech) {
        std::optional<SpeechError> error = speech.synthesize(text, KALINA, out, words);
        if (error) {
            EXPECT_FALSE(error->message.contains(KEY)) << error->message.toStdString();
        }
        return error;
    }

    // Builds a new engine for each call, so no state carries over from one table case to the next.
    std::optional<SpeechError> speak(const QString& text) {
        AzureSpeech speech(options());
        return speak(text, speech);
    }

    // Starts a case: changes only the fault settings, so the key and any changed clip length stay
    // in force. With times at -1 the fault hits every request, and with 2 just the first two;
    // retry_after_s at -1 leaves the Retry-After header out, while 0 sends it. Counters are
    // cleared so that the case counts its own requests, and the old audio is removed so that it
    // cannot pass for a new result.
    void set_fault(Fault fault, int times = -1, int retry_after_s = -1) {
        Knobs knobs = server.knobs();
        knobs.fault = fault;
        knobs.fault_times = times;
        knobs.retry_after_s = retry_after_s;
        server.set_knobs(knobs);
        server.reset_counters();
        QFile::remove(out);
    }

    QByteArray expected_audio(const QString& text) const {
        return speech_standin::tone_mp3(speech_standin::audio_seconds(text, server.knobs()));
    }

    // Declared first, so the capture is already running when the server is built and ends after
    // the server is gone.
    test_support::CoutCapture log;
    SpeechStandIn server;
    QTemporaryDir dir;
    // Must stay below dir, since members are initialised in declaration order. Spaces, Cyrillic
    // and quotes in the name show that the path is used as it stands.
    const QString out = dir.filePath("реплика «1» 'a'.mp3");
    QList<WordTiming> words;  // the service reports none
};

}  // namespace

TEST(azure_speech_request, carries_the_key_type_format_and_our_name_to_the_region) {
    AzureSpeechOptions options;
    options.region = "westeurope";
    // std::get throws if the variant holds a refusal message, so an unexpected refusal fails the
    // test at this point.
    const QUrl url = std::get<QUrl>(azure_speech_url(options));
    EXPECT_EQ(url.toString(), "https://westeurope.tts.speech.microsoft.com/cognitiveservices/v1");
    const QNetworkRequest request = azure_speech_request(url, KEY);
    EXPECT_EQ(request.url(), url);
    EXPECT_EQ(request.rawHeader("Ocp-Apim-Subscription-Key"), KEY.toLatin1());
    EXPECT_EQ(request.rawHeader("Content-Type"), "application/ssml+xml");
    EXPECT_EQ(request.rawHeader("X-Microsoft-OutputFormat"), "audio-24khz-48kbitrate-mono-mp3");
    EXPECT_TRUE(request.rawHeader("User-Agent").startsWith("Lumerio "));
    // Qt must not follow redirects by itself: the key travels in a header and would go along to
    // wherever the redirect points.
    EXPECT_EQ(request.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
              QNetworkRequest::ManualRedirectPolicy);

    // The text argument must already be escaped. The "&amp;" has to come out unchanged, as a
    // second escaping would turn it into "&amp;amp;". The xml:lang value is the language part of
    // the voice name.
    EXPECT_EQ(azure_ssml(KALINA, "Купи сега &amp; спести!"),
              "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' xml:lang='bg-BG'>"
              "<voice name='bg-BG-KalinaNeural'>Купи сега &amp; спести!</voice></speak>");
    // The long form of a voice name is brought to the short one: "(bg-BG, BorislavNeural)" becomes
    // "bg-BG-BorislavNeural", so both spellings give the same SSML.
    EXPECT_EQ(
        azure_ssml("Microsoft Server Speech Text to Speech Voice (bg-BG, BorislavNeural)", "А"),
        azure_ssml("bg-BG-BorislavNeural", "А"));
}

TEST(azure_speech_request, only_a_plain_region_or_a_web_address_makes_the_address) {
    struct Case {
        const char* name;
        QString region;
        QString base_url;
        QString url;      // empty: refused
        QString message;  // the start of the refusal
    };
    const QString bad_region = "регионът на гласовата услуга «%1» не е валиден";
    // The region becomes the first label of the host name, so characters that could change the
    // host or path are refused. Pasted in unchecked, "a@b" would make "a" a user name, and
    // "westeurope/x" would end the host at "westeurope". Capitals are accepted and come out in
    // lower case.
    const Case cases[] = {
        {"a listed region", "northeurope", "",
         "https://northeurope.tts.speech.microsoft.com/cognitiveservices/v1", ""},
        {"a region typed in capitals", "SwedenCentral", "",
         "https://swedencentral.tts.speech.microsoft.com/cognitiveservices/v1", ""},
        {"no region", "", "", "", bad_region.arg("")},
        {"a host of its own", "evil.example", "", "", bad_region.arg("evil.example")},
        {"a path", "westeurope/x", "", "", bad_region.arg("westeurope/x")},
        {"a user part", "a@b", "", "", bad_region.arg("a@b")},
        {"a space", "west europe", "", "", bad_region.arg("west europe")},
        {"the address wins over the region", "", "http://127.0.0.1:8765/cognitiveservices/v1",
         "http://127.0.0.1:8765/cognitiveservices/v1", ""},
        {"not a web address", "westeurope", "ws://127.0.0.1:1/x", "",
         "LUMERIO_AZURE_SPEECH_URL трябва да е адрес https:// или http://, а е "
         "«ws://127.0.0.1:1/x»"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AzureSpeechOptions options;
        options.region = c.region;
        options.base_url = c.base_url;
        const std::variant<QUrl, QString> url = azure_speech_url(options);
        // An empty url in the table means the variant must hold the message; otherwise it must
        // hold the address.
        if (c.url.isEmpty()) {
            ASSERT_TRUE(std::holds_alternative<QString>(url));
            EXPECT_TRUE(std::get<QString>(url).startsWith(c.message))
                << std::get<QString>(url).toStdString();
        } else {
            ASSERT_TRUE(std::holds_alternative<QUrl>(url));
            EXPECT_EQ(std::get<QUrl>(url).toString(), c.url);
        }
    }
    EXPECT_TRUE(is_azure_key(KEY));
    // The last of these would end the key header at the line break and add a header of its own to
    // the request. The others fail on emptiness, letters outside ASCII and a space.
    for (const QString& key : {QString(), QString("ключ"), KEY + " x", KEY + "\r\nX-Evil: 1"}) {
        EXPECT_FALSE(is_azure_key(key)) << key.toStdString();
    }
}

TEST_F(azure_speech, a_line_is_posted_once_and_its_audio_written_whole) {
    struct Case {
        const char* name;
        Fault fault;
    };
    const Case cases[] = {
        {"at once", Fault::None},
        // Pieces 150 ms apart for about a second, longer than the 1 s inactivity limit.
        {"slowly", Fault::SlowBody},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_fault(c.fault);
        const QString text = "Купи сега и спести, докато има!";
        ASSERT_EQ(speak(text), std::nullopt);
        // Comparing every byte catches a piece of the slow body that was lost, repeated or cut
        // short, which a size check or a mere success would not always show.
        EXPECT_EQ(test_support::read_file(out), expected_audio(text));
        const speech_standin::Counters counters = server.counters();
        EXPECT_TRUE(counters.problems.isEmpty()) << counters.problems.join("; ").toStdString();
        ASSERT_EQ(counters.posts.size(), 1);
        EXPECT_EQ(counters.posts[0].status, 200);
        EXPECT_EQ(counters.posts[0].voice, KALINA);
        EXPECT_EQ(counters.posts[0].text, text);
    }
    EXPECT_TRUE(test_support::read_file(out).startsWith("\xFF\xF3\x64"));
    // The finished clip must be the sole file in the folder, so nothing temporary may stay beside
    // it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QFileInfo(out).fileName()});

    // One engine speaks one job: it names its service once, with the first line.
    AzureSpeech speech(options());
    // Begun after the engine is built, this second capture holds just what the two lines print.
    // Comparing the whole text below proves that the second line adds nothing.
    const test_support::CoutCapture job_log;
    ASSERT_EQ(speak("Първи ред", speech), std::nullopt);
    ASSERT_EQ(speak("Втори ред", speech), std::nullopt);
    EXPECT_EQ(job_log.text(), "Гласова услуга: официалната, с ключ (localhost)\n");
}

TEST_F(azure_speech, text_arrives_exactly_and_long_text_goes_in_pieces_joined_in_order) {
    struct Case {
        const char* name;
        QString text;
        QString received;  // what the stand-in reads after unescaping; empty: nothing is sent
    };
    // XML 1.0 does not allow \v or \x01 even when escaped, so each must reach the server as a
    // space. Text with nothing but whitespace is refused by the client itself, without a request.
    const Case cases[] = {
        {"markup characters and quotes", "Купи & <спести> \"сега\" 'днес' 20%!",
         "Купи & <спести> \"сега\" 'днес' 20%!"},
        {"Cyrillic and emoji", "Здравей, свят 😀👍🏽",
         "Здравей, свят 😀👍🏽"},
        {"control characters", "първо\vвторо\x01трето", "първо второ трето"},
        {"whitespace only", " \t\v\n ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_fault(Fault::None);
        const std::optional<SpeechError> error = speak(c.text);
        const QList<speech_standin::Request> posts = server.counters().posts;
        if (c.received.isEmpty()) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->message, "няма текст за озвучаване");
            EXPECT_TRUE(posts.isEmpty());
        } else {
            EXPECT_EQ(error, std::nullopt);
            ASSERT_EQ(posts.size(), 1);
            EXPECT_EQ(posts[0].text, c.received);
        }
    }

    SCOPED_TRACE("long text");
    QString long_text;
    // The loop stops at 171 lines and 5020 characters. Cyrillic letters take two bytes in UTF-8
    // and the markup grows when escaped, which gives at least 9295 bytes. That is more than twice
    // the 4096 allowed for a piece, so at least three requests are needed.
    for (int i = 0; long_text.size() < 5000; ++i) {
        long_text += QString("Ред %1 & <нещо> \"в кавички\".\n").arg(i);
    }
    Knobs knobs = server.knobs();
    // Makes the clips for thousands of characters very short. set_fault starts from the current
    // knobs, so the value stays in force for both the request and expected_audio.
    knobs.seconds_per_char = 0.0001;
    server.set_knobs(knobs);
    set_fault(Fault::None);
    ASSERT_EQ(speak(long_text), std::nullopt);
    const QList<speech_standin::Request> posts = server.counters().posts;
    ASSERT_GE(posts.size(), 3);
    QByteArray audio;
    QString joined;
    for (const speech_standin::Request& post : posts) {
        EXPECT_LE(post.escaped_bytes, 4096);
        audio += expected_audio(post.text);
        // Pieces end at line breaks and travel without their last one. Adding one to each piece,
        // the final one included, must rebuild the text exactly, which shows that nothing was
        // lost, repeated or reordered.
        joined += post.text + '\n';
    }
    EXPECT_EQ(joined, long_text);
    EXPECT_EQ(test_support::read_file(out), audio);
}

TEST_F(azure_speech, each_failure_ends_with_its_message_after_a_bounded_number_of_requests) {
    const QString wrong_key = "ключът или регионът са грешни";
    struct Case {
        const char* name;
        Fault fault;
        int fault_times;
        int retry_after_s;
        int posts;
        QString message;  // a part of it; empty: the line is spoken
        bool unreachable = false;
    };
    // The posts column fixes the retry limits. Refusals 400, 401 and 415 are not repeated; 429 and
    // 503 allow three more tries, a cut body two and silence one. So "429 twice" needs 3 requests,
    // two refused and one answered, while "429 always" gives up after 4. Silence alone counts as
    // unreachable, since in the other cases the server did answer.
    const Case cases[] = {
        {"401", Fault::Unauthorized401, -1, -1, 1,
         "не прие заявката (401 Unauthorized): " + wrong_key},
        {"400", Fault::BadRequest400, -1, -1, 1,
         "не прие заявката (400 Bad Request): " + wrong_key},
        {"415", Fault::UnsupportedType415, -1, -1, 1, "не разбра заявката (415"},
        {"429 twice", Fault::Throttle429, 2, -1, 3, ""},
        {"429 twice, Retry-After", Fault::Throttle429, 2, 0, 3, ""},
        {"429 always", Fault::Throttle429, -1, -1, 4, "ограничи заявките (429 Too Many Requests)"},
        {"429 always, Retry-After", Fault::Throttle429, -1, 0, 4, "ограничи заявките (429"},
        {"503 twice", Fault::Unavailable503, 2, 0, 3, ""},
        {"503 always", Fault::Unavailable503, -1, -1, 4, "претоварена (503)"},
        {"a cut body once", Fault::CutBody, 1, -1, 2, ""},
        {"a cut body always", Fault::CutBody, -1, -1, 3, "прекъсна връзката преди края на записа"},
        {"no answer", Fault::Silence, -1, -1, 2, "не отговори навреме", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_fault(c.fault, c.fault_times, c.retry_after_s);
        const std::optional<SpeechError> error = speak("Кратък текст");
        EXPECT_EQ(server.counters().posts.size(), c.posts);
        if (c.message.isEmpty()) {
            EXPECT_EQ(error, std::nullopt);
            EXPECT_EQ(test_support::read_file(out), expected_audio("Кратък текст"));
        } else {
            ASSERT_TRUE(error);
            EXPECT_TRUE(error->message.contains(c.message)) << error->message.toStdString();
            EXPECT_EQ(error->unreachable, c.unreachable);
            // A failed line leaves no file behind, not even the part of a cut body that had
            // arrived.
            EXPECT_FALSE(QFile::exists(out));
        }
    }

    SCOPED_TRACE("a key the service does not know");
    // With no fault set, the refusal can come only from the key comparison.
    set_fault(Fault::None);
    AzureSpeechOptions wrong = options();
    wrong.key = "00000000000000000000000000000000";
    const std::optional<SpeechError> error =
        AzureSpeech(wrong).synthesize("Текст", KALINA, out, words);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message.contains(wrong_key)) << error->message.toStdString();
    EXPECT_FALSE(error->unreachable);
    // One entry in the list means the wrong key was tried once and not repeated.
    EXPECT_EQ(server.counters().refusal_reasons, QStringList{"wrong key"});
}

TEST_F(azure_speech, no_listener_is_unreachable_and_an_unknown_certificate_is_refused) {
    AzureSpeechOptions untrusted = options();
    // Without the extra certificate the TLS handshake fails, so the request with its key is never
    // sent. The server was there, hence the error is not "unreachable".
    untrusted.extra_ca.clear();
    std::optional<SpeechError> error =
        AzureSpeech(untrusted).synthesize("Текст", KALINA, out, words);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message.startsWith("сертификатът на гласовата услуга не е приет"))
        << error->message.toStdString();
    EXPECT_FALSE(error->unreachable);
    EXPECT_TRUE(server.counters().posts.isEmpty());

    // Copied before the server stops, so the client still goes to the address where it was
    // listening and the system refuses the connection.
    AzureSpeechOptions nobody = options();
    server.stop();
    AzureSpeech speech(nobody);
    error = speak("Текст", speech);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message,
              "няма връзка с гласовата услуга (Connection refused); проверете връзката с интернет");
    EXPECT_TRUE(error->unreachable);
    EXPECT_FALSE(QFile::exists(out));
}

TEST_F(azure_speech, bad_settings_and_targets_give_messages_before_any_request) {
    struct Case {
        const char* name;
        QString key;
        QString region;
        QString voice;
        QString message;
    };
    // Each row breaks one setting and keeps the others valid, so the message can be traced to it.
    // The quotes in the unknown voice would otherwise close the name attribute in the SSML.
    const Case cases[] = {
        {"a key with a line break", KEY + "\nX: y", "", KALINA,
         "ключът на гласовата услуга съдържа недопустими знаци"},
        {"a region that is a host", KEY, "evil.example/x?", KALINA,
         "регионът на гласовата услуга «evil.example/x?» не е валиден"},
        {"an unknown voice", KEY, "", "bg-BG-'Kalina'", "непознат глас «bg-BG-'Kalina'»"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AzureSpeechOptions settings = options();
        settings.key = c.key;
        settings.region = c.region;
        // A set address wins over the region, so it has to be cleared for the region to be looked
        // at.
        if (!c.region.isEmpty()) settings.base_url.clear();
        const std::optional<SpeechError> error =
            AzureSpeech(settings).synthesize("Текст", c.voice, out, words);
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->message.startsWith(c.message)) << error->message.toStdString();
        EXPECT_FALSE(error->unreachable);
    }
    // Counts connections rather than posts, and over all rows together, since nothing resets the
    // counters in between: even a TLS handshake would show.
    EXPECT_EQ(server.counters().connections, 0);

    // The parent folder does not exist, so the file cannot be created. The check stops at the
    // colon, leaving the reason that follows it open.
    const QString blocked = dir.filePath("няма такава папка/изход.mp3");
    const std::optional<SpeechError> error =
        AzureSpeech(options()).synthesize("Текст", KALINA, blocked, words);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message.startsWith("файлът «" + blocked + "» не може да бъде записан: "))
        << error->message.toStdString();
}

#include "speech/azure_speech.h"

#include "speech_standin.h"
#include "support/standin_fixture.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ad_pipeline;
using speech_standin::Fault;
using speech_standin::Knobs;
using speech_standin::SpeechStandIn;

namespace {

using standin_fixture::KALINA;
using standin_fixture::KEY;

// The server, output path, word list and fault helpers come from the StandIn base. Bases are built
// before members, so log begins capturing once the server object exists but before SetUp starts
// it.
class azure_speech : public testing::Test, protected standin_fixture::StandIn {
protected:
    void SetUp() override { start(standin_fixture::Service::Keyed); }

    void TearDown() override {
        // The capture belongs to this class, so it is handed to the base for the check. TearDown
        // also runs after a failed test, so a key printed on the way to a failure is found too.
        expect_key_named_nowhere(log);
        // It tells no word timings: its captions share each clip by their words' length.
        EXPECT_TRUE(words.isEmpty());
    }

    AzureSpeechOptions options() const { return keyed_options(); }

    // Speaks through the caller's engine, which lets a test send several lines through one. The
    // key check sits here so that each failure met through either overload is covered.
    std::optional<SpeechError> speak(const QString& text, AzureSpeech& speech) {
        std::optional<SpeechError> error = speech.synthesize(text, KALINA, out, words);
        if (error) {
            EXPECT_FALSE(error->message.contains(KEY)) << error->message.toStdString();
        }
        return error;
    }

    // The engine lives for this one call, so a table case cannot be influenced by the one before
    // it.
    std::optional<SpeechError> speak(const QString& text) {
        AzureSpeech speech(options());
        return speak(text, speech);
    }

    test_support::CoutCapture log;
};

}  // namespace

TEST(azure_speech_request, carries_the_key_type_format_and_our_name_to_the_region) {
    AzureSpeechOptions options;
    options.region = "westeurope";
    // Throws, and so fails the test, if the region was refused and the variant holds a message
    // instead.
    const QUrl url = std::get<QUrl>(azure_speech_url(options));
    EXPECT_EQ(url.toString(), "https://westeurope.tts.speech.microsoft.com/cognitiveservices/v1");
    const QNetworkRequest request = azure_speech_request(url, KEY);
    EXPECT_EQ(request.url(), url);
    EXPECT_EQ(request.rawHeader("Ocp-Apim-Subscription-Key"), KEY.toLatin1());
    EXPECT_EQ(request.rawHeader("Content-Type"), "application/ssml+xml");
    EXPECT_EQ(request.rawHeader("X-Microsoft-OutputFormat"), "audio-24khz-48kbitrate-mono-mp3");
    EXPECT_TRUE(request.rawHeader("User-Agent").startsWith("Lumerio "));
    // Following a redirect automatically would carry the key header to another address.
    EXPECT_EQ(request.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
              QNetworkRequest::ManualRedirectPolicy);

    // Expects text that is escaped beforehand: "&amp;" passes through as it is, and escaping it
    // again here would make the voice read out the markup.
    EXPECT_EQ(azure_ssml(KALINA, "Купи сега &amp; спести!"),
              "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' xml:lang='bg-BG'>"
              "<voice name='bg-BG-KalinaNeural'>Купи сега &amp; спести!</voice></speak>");
    // Both spellings of a voice must give identical SSML, so the long name is reduced to language,
    // hyphen and short name.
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
    // A region must be a single plain host label. A dot, slash, at sign or space is refused,
    // because each could break the address or point it at another host. With base_url set, an
    // empty region does no harm, but the address must be http or https.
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
        // The empty url column selects the refusal branch, where only the start of the message is
        // compared.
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
    // Whatever passes this check goes into an HTTP header, so a line break must fail: "X-Evil: 1"
    // would otherwise become a header of its own.
    for (const QString& key : {QString(), QString("ключ"), KEY + " x", KEY + "\r\nX-Evil: 1"}) {
        EXPECT_FALSE(is_azure_key(key)) << key.toStdString();
    }
}

TEST_F(azure_speech, one_engine_names_its_service_once_with_the_first_line) {
    AzureSpeech speech(options());
    // Starts after the engine exists, so the expected text must come from speaking. The exact
    // comparison fails if the second line names the service again.
    const test_support::CoutCapture job_log;
    ASSERT_EQ(speak("Първи ред", speech), std::nullopt);
    ASSERT_EQ(speak("Втори ред", speech), std::nullopt);
    EXPECT_EQ(job_log.text(), "Гласова услуга: официалната, с ключ (localhost)\n");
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
    // The number before each message is the total of requests, the first one included. A throttled
    // or overloaded service gets up to 4, a cut body 3 and silence 2, while 400, 401 and 415 end
    // after 1. A fault that stops in time leads to success: "a cut body once" takes 2 requests,
    // the second one whole.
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
        // Has to come before speaking, so that the fault is in place and the count below belongs
        // to this case alone.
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
            // The target must not exist after a failure, so a caller cannot take a partial clip
            // for a finished one.
            EXPECT_FALSE(QFile::exists(out));
        }
    }

    SCOPED_TRACE("a key the service does not know");
    // Clears the silence left by the last row; otherwise the request would time out instead of
    // being refused for its key.
    set_fault(Fault::None);
    AzureSpeechOptions wrong = options();
    wrong.key = "00000000000000000000000000000000";
    const std::optional<SpeechError> error =
        AzureSpeech(wrong).synthesize("Текст", KALINA, out, words);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message.contains(wrong_key)) << error->message.toStdString();
    EXPECT_FALSE(error->unreachable);
    // A single reason shows that the client does not repeat a request refused for its key.
    EXPECT_EQ(server.counters().refusal_reasons, QStringList{"wrong key"});
}

TEST_F(azure_speech, an_unknown_certificate_is_refused) {
    AzureSpeechOptions untrusted = options();
    untrusted.extra_ca.clear();
    std::optional<SpeechError> error =
        AzureSpeech(untrusted).synthesize("Текст", KALINA, out, words);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message.startsWith("сертификатът на гласовата услуга не е приет"))
        << error->message.toStdString();
    EXPECT_FALSE(error->unreachable);
    EXPECT_TRUE(server.counters().posts.isEmpty());
}

TEST_F(azure_speech, bad_settings_give_messages_before_any_request) {
    struct Case {
        const char* name;
        QString key;
        QString region;
        QString voice;
        QString message;
    };
    // Only one setting is wrong in each row, so the expected message names the check that must
    // catch it.
    const Case cases[] = {
        {"a key with a line break", KEY + "\nX: y", "", KALINA,
         "ключът на гласовата услуга съдържа недопустими знаци"},
        {"a region that is a host", KEY, "evil.example/x?", KALINA,
         "регионът на гласовата услуга «evil.example/x?» не е валиден"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AzureSpeechOptions settings = options();
        settings.key = c.key;
        settings.region = c.region;
        // The region is ignored while an address is set, so the bad one would go unnoticed without
        // this.
        if (!c.region.isEmpty()) settings.base_url.clear();
        const std::optional<SpeechError> error =
            AzureSpeech(settings).synthesize("Текст", c.voice, out, words);
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->message.startsWith(c.message)) << error->message.toStdString();
        EXPECT_FALSE(error->unreachable);
    }
    // Covers all rows at once, as the counters are not reset between them. Zero connections means
    // that the settings are checked before the network is touched.
    EXPECT_EQ(server.counters().connections, 0);
}

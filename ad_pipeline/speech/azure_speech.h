// Microsoft's documented, key-based speech service (Azure AI Speech): one HTTPS POST of SSML per
// piece of text, answered with the MP3 audio. The same neural voices as the free read-aloud
// service, for users who hold a key of their own.
#pragma once

#include "speech/speech_base.h"
#include "speech/speech_client.h"

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

namespace ad_pipeline {

/// Environment variables read once at start: the Speech resource's key, its region, and an address
/// that replaces the region's (tests, proxies).
inline constexpr char AZURE_SPEECH_KEY_ENV[] = "LUMERIO_AZURE_SPEECH_KEY";
inline constexpr char AZURE_SPEECH_REGION_ENV[] = "LUMERIO_AZURE_SPEECH_REGION";
inline constexpr char AZURE_SPEECH_URL_ENV[] = "LUMERIO_AZURE_SPEECH_URL";

/// The regions offered for the key, nearest to the users first; any other region can be typed in.
inline constexpr const char* AZURE_SPEECH_REGIONS[] = {"westeurope", "northeurope", "francecentral",
                                                       "germanywestcentral"};

struct AzureSpeechOptions {
    QString key;       // the Speech resource's key; empty: the service is not used
    QString region;    // where the resource was made, e.g. "westeurope"
    QString base_url;  // replaces https://«region».tts.speech.microsoft.com/cognitiveservices/v1
    SpeechTimeouts timeouts;
    QList<QSslCertificate> extra_ca;  // trusted besides the system's authorities
};

/// True for a region that can stand in a host name: letters and digits only.
bool is_azure_region(const QString& region);

/// True for a key that can travel in an HTTP header: printable ASCII without spaces.
bool is_azure_key(const QString& key);

/// Where the requests go: `options.base_url` when set (http:// or https://), else the region's
/// address; the user's message when neither is usable. Never names the key.
std::variant<QUrl, QString> azure_speech_url(const AzureSpeechOptions& options);

/// The synthesis request to `url` with the key, SSML body type, MP3 format and our User-Agent.
QNetworkRequest azure_speech_request(const QUrl& url, const QString& key);

/// The SSML document that speaks one piece of escaped text with `voice` ("bg-BG-KalinaNeural"),
/// `pace` percent faster (negative: slower) than the voice's own pace.
QByteArray azure_ssml(const QString& voice, const QByteArray& escaped_text, int pace = 0);

class AzureSpeech : public SpeechEngine {
public:
    /// Speaks `pace` percent faster (negative: slower) than the voices' own pace.
    explicit AzureSpeech(AzureSpeechOptions options, int pace = 0);
    QString audio_suffix() const override;
    /// The output format asked for and every piece's SSML; the key and the address decide nothing.
    QByteArray request_identity(const QString& text, const QString& voice) const override;
    /// The service tells no word timings: nothing is added to `words`.
    std::optional<SpeechError> synthesize(const QString& text, const QString& voice,
                                          const QString& out_path,
                                          QList<WordTiming>& words) override;

private:
    AzureSpeechOptions m_options;
    int m_pace = 0;
    bool m_named = false;  // the progress output has named the service for this engine's job
};

}  // namespace ad_pipeline

// The pure pieces of the online read-aloud voice protocol: connection profiles, Sec-MS-GEC tokens,
// the two request messages, text preparation and the server's frames. No sockets here.
#pragma once

#include "speech/speech_base.h"
#include "speech/speech_client.h"
#include "speech/websocket.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <array>
#include <optional>

namespace ad_pipeline {

/// The public client token built into the Edge browser; not a secret, the same for everyone.
inline constexpr char SPEECH_TRUSTED_CLIENT_TOKEN[] = "6A5AA1D4EAFF4E9FB37E23D68491D6F4";
/// The Origin of Edge's read-aloud extension.
inline constexpr char SPEECH_ORIGIN[] = "chrome-extension://jdiccldimpdaibmpdkjnbmckianbfold";
/// The audio format asked for (SPEECH_OUTPUT_FORMAT) in time: every frame 144 bytes and 24 ms, 6000
/// bytes a second.
inline constexpr double SPEECH_AUDIO_BYTES_PER_SECOND = 144 / 0.024;
/// The service's times (word offsets and durations) count 100 ns.
inline constexpr double SPEECH_TICKS_PER_SECOND = 1e7;
/// Environment variable that points every profile at another scheme://host:port/path.
inline constexpr char SPEECH_URL_ENV[] = "LUMERIO_SPEECH_URL";

enum class GecScheme { V1, V2 };

/// One way of reaching the service. The service changes its access rules every so often; the next
/// change should be an edit of SPEECH_PROFILES and nothing else.
struct SpeechProfile {
    const char* name;
    const char* url;          // wss://host/path
    const char* key_param;    // query parameter that carries the client token
    GecScheme scheme;         // Sec-MS-GEC algorithm
    const char* gec_version;  // Sec-MS-GEC-Version: scheme digit, then a real Edge release
    const char* edge_major;   // browser major version in User-Agent, matching gec_version
};

inline constexpr char SPEECH_LEGACY_URL[] =
    "wss://speech.platform.bing.com/consumer/speech/synthesize/readaloud/edge/v1";
inline constexpr char SPEECH_NEW_URL[] =
    "wss://api.msedgeservices.com/tts/cognitiveservices/websocket/v1";

/// The profiles in the order they are tried the first time. The last two cost a handshake only when
/// every profile before them has refused.
inline constexpr std::array<SpeechProfile, 4> SPEECH_PROFILES{{
    {"A", SPEECH_LEGACY_URL, "TrustedClientToken", GecScheme::V2, "2-143.0.3650.75", "143"},
    {"B", SPEECH_NEW_URL, "Ocp-Apim-Subscription-Key", GecScheme::V1, "1-155.0.4283.45", "155"},
    // What the browser itself is said to send; not confirmed for other clients.
    {"C", SPEECH_NEW_URL, "Ocp-Apim-Subscription-Key", GecScheme::V2, "2-155.0.4283.45", "155"},
    // What every client sent until October 2026; the service has gone back on a change before.
    {"D", SPEECH_LEGACY_URL, "TrustedClientToken", GecScheme::V1, "1-143.0.3650.75", "143"},
}};

/// The Sec-MS-GEC value for the 5-minute window holding `unix_seconds`.
QByteArray gec_token(GecScheme scheme, qint64 unix_seconds);

/// A fresh random id of 32 lowercase hex digits (ConnectionId, X-RequestId).
QByteArray random_hex_id();

/// The connection URL of `profile`; a non-empty `base_override` replaces scheme, host, port and
/// path, the query stays as the profile makes it.
QUrl speech_url(const SpeechProfile& profile, const QString& base_override,
                const QByteArray& connection_id, const QByteArray& token);

/// The handshake headers that imitate the browser extension (Origin, User-Agent, cookie, ...).
HeaderList speech_headers(const SpeechProfile& profile, const QByteArray& muid);

/// The X-Timestamp form of a UTC time, as the browser's JavaScript writes it.
QByteArray speech_timestamp(const QDateTime& utc);

/// The speech.config text message; it asks for the word boundaries.
QByteArray speech_config_message(const QDateTime& utc);

/// The ssml text message for one piece of escaped text, spoken `pace` percent faster (negative:
/// slower) than the voice's own pace.
QByteArray ssml_message(const QByteArray& request_id, const QString& long_voice,
                        const QByteArray& escaped_text, const QDateTime& utc, int pace = 0);

/// A text message of either side: header lines, a blank line, the body.
struct SpeechMessage {
    HeaderList headers;
    QByteArray body;
    /// The first header of that name (case-insensitive); empty when absent.
    QByteArray header(const QByteArray& name) const;
};

/// Splits a text message at its first blank line; nullopt when there is none.
std::optional<SpeechMessage> parse_speech_message(const QByteArray& message);

/// The words of an audio.metadata body: its WordBoundary entries with an offset, a duration and a
/// text, in seconds. Entries of other types and malformed ones are left out; a body that is no
/// JSON gives none.
QList<WordTiming> parse_word_boundaries(const QByteArray& body);

/// One binary frame of the server, read strictly by its header length.
struct AudioFrame {
    enum class Kind { Audio, End, Invalid };
    Kind kind = Kind::Invalid;
    QByteArray payload;  // MP3 bytes of an Audio frame
    QByteArray headers;  // the raw header block, for reports
    QString problem;     // why an Invalid frame is invalid
};

/// Reads a binary frame: 16-bit big-endian header length, header lines, payload.
AudioFrame parse_audio_frame(const QByteArray& frame);

/// Unix seconds of an HTTP Date value ("Wed, 16 Dec 2026 09:15:02 GMT"); nullopt when malformed.
std::optional<qint64> parse_http_date(const QByteArray& value);

/// The HTTP Date value for Unix seconds.
QByteArray http_date(qint64 unix_seconds);

}  // namespace ad_pipeline

// A local stand-in for the online voice services: speaks the free read-aloud service's side of the
// WebSocket protocol and answers the key-based service's HTTP POST of SSML on one loopback port,
// checks what the client sends, answers with real MP3 audio of the services' format, and
// misbehaves on request. Runs in a thread of its own, so that a blocking client on the caller's
// thread can talk to it.
//
// Audio length: every request is answered with a 440 Hz tone lasting
//   durations[text] when the (unescaped, trimmed) text is in the table, else
//   max(min_seconds, seconds_per_char * number of code points of the text),
// rounded to whole milliseconds (defaults: 0.06 s per character, at least 0.5 s). The MP3 holds
// that length rounded up to whole 24 ms frames: ffprobe measures D to D + 0.024 s. Every tone up to
// two minutes is a slice of one tone made when the stand-in starts, so answers cost no encoding.
//
// Word boundaries, when speech.config asks for them: every word of the text (a run without spaces
// holding a letter or digit, the signs at its ends left out, as the service reports words) gets an
// audio.metadata message of its own, sent after the audio frame in which it starts. Of n words,
// word i starts at D * i / n and lasts D / n, in whole 100-ns ticks rounded down.
#pragma once

#include "speech/speech_client.h"

#include <QMap>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace speech_standin {

// What the stand-in does wrong on request. Throttle429, Unavailable503 and Silence apply to both
// services; the faults from Unauthorized401 on to the key-based one only, the others to the free
// one only.
enum class Fault {
    None,
    Refuse403,         // refuse the handshake with 403 and a Date header
    Throttle429,       // refuse the handshake, or the POST, with 429
    Unavailable503,    // refuse the handshake, or the POST, with 503
    Silence,           // accept, then never answer
    CloseBeforeAudio,  // close (1000) after turn.start
    ResetBeforeAudio,  // drop the TCP connection after turn.start
    CloseMidAudio,     // close (1000) after half of the audio
    NoAudio,           // turn.end without audio frames
    CloseTooLong,      // close 1007 "maximum media duration" after some audio
    Trickle,           // every message trickle_ms after the previous one
    Interleaved,       // malformed metadata and unknown paths between the audio, turn.start twice
    Fragmented,        // every message split into continuation frames
    FrameTooShort,     // a 1-byte binary frame
    FrameHeaderTooLong,
    FramePathVideo,
    FrameTypeWebm,
    FrameEmptyMpeg,
    Unauthorized401,     // answer the POST with 401, as to a wrong key or region
    BadRequest400,       // answer the POST with 400
    UnsupportedType415,  // answer the POST with 415, as to a wrong Content-Type
    SlowBody,            // the audio in pieces trickle_ms apart
    CutBody,             // close the connection after half of the announced audio
};

/// The fault's name as the command line takes it ("403", "silence", ...); nullopt when unknown.
std::optional<Fault> fault_from_name(const QString& name);
/// All fault names, for the command line's help.
QStringList fault_names();

struct Knobs {
    qint64 clock_offset_s = 0;     // the stand-in's clock runs this far ahead of the real one
    QStringList refused_profiles;  // profiles (names of SPEECH_PROFILES) always refused with 403
    Fault fault = Fault::None;
    int fault_times = -1;    // how many connections misbehave before it behaves; -1: all
    int retry_after_s = -1;  // Retry-After sent with 429 and 503 when not negative
    QString azure_key;       // the only key the key-based service accepts; empty: any key
    int chunk_bytes = 1440;  // audio bytes per binary frame (10 MP3 frames)
    int trickle_ms = 150;
    double seconds_per_char = 0.06;
    double min_seconds = 0.5;
    int answer_delay_ms = 0;          // every answer starts this long after its request
    QMap<QString, double> durations;  // exact text -> seconds, before the rule
    QStringList refused_texts;        // texts answered with close 1007, as the service refuses
    QStringList silent_texts;         // texts never answered, as with Silence
};

/// One synthesis request as the stand-in understood it.
struct Request {
    QString profile;  // the name of the profile in SPEECH_PROFILES; empty for a POST
    QString voice;    // short form, e.g. "bg-BG-KalinaNeural"
    QString text;     // the spoken text, unescaped
    qsizetype escaped_bytes = 0;
    int status = 0;      // the HTTP status a POST was answered with
    int connection = 0;  // which connection asked, counting the accepted ones from 1
};

struct Counters {
    int connections = 0;  // TCP connections accepted
    int closed = 0;       // of which ended, by either side
    int handshakes = 0;   // HTTP upgrade requests answered
    int refusals = 0;     // of which refused (any status but 101), and POSTs refused
    int turns = 0;        // turns ended with turn.end
    QStringList refusal_reasons;
    QStringList problems;  // anything wrong in what the client sent after the upgrade or POSTed
    QList<Request> requests;
    QList<Request> posts;  // to the key-based service, in the order they came, whatever the answer
};

struct TlsIdentity {
    QSslCertificate certificate;
    QSslKey key;
};

/// A text message of the service: X-RequestId, Content-Type and Path headers, then `body`.
QByteArray text_message(const QByteArray& request_id, const QByteArray& path,
                        const QByteArray& body);

/// A binary message of the service: header length (16 bits, big-endian), `headers`, `payload`.
QByteArray binary_message(const QByteArray& headers, const QByteArray& payload);

/// The seconds of audio the stand-in returns for `text` under `knobs`.
double audio_seconds(const QString& text, const Knobs& knobs);

/// The MP3 bytes of a tone of `seconds` in the service's format.
QByteArray tone_mp3(double seconds);

/// A self-signed certificate for "localhost" and its key, made with the openssl program; the test
/// trusts the certificate as its authority. Nullopt when openssl fails.
std::optional<TlsIdentity> make_test_identity();

/// The word boundaries the stand-in reports for `text` under `knobs`, timed from the start of the
/// text's own audio.
QList<ad_pipeline::WordTiming> word_boundaries(const QString& text, const Knobs& knobs);

class SpeechStandIn {
public:
    SpeechStandIn();
    ~SpeechStandIn();
    SpeechStandIn(const SpeechStandIn&) = delete;
    SpeechStandIn& operator=(const SpeechStandIn&) = delete;

    /// Listens on 127.0.0.1:`port` (0: any free port), over TLS when `tls` is given.
    bool start(quint16 port = 0, const std::optional<TlsIdentity>& tls = std::nullopt);
    void stop();
    /// The value for LUMERIO_SPEECH_URL: ws://127.0.0.1:<port>/speech, or wss://localhost:...
    QString url() const;
    /// The value for LUMERIO_AZURE_SPEECH_URL: http://127.0.0.1:<port>/cognitiveservices/v1, or
    /// https://localhost:...
    QString azure_url() const;

    void set_knobs(const Knobs& knobs);
    Knobs knobs() const;
    Counters counters() const;
    void reset_counters();

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    struct Runner;
    std::unique_ptr<Runner> m_runner;
};

}  // namespace speech_standin

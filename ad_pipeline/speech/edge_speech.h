// Microsoft's online read-aloud voices, reached the way the Edge browser does: one WebSocket
// connection (ws_connection.h) per piece of text carrying one speech turn (speech_turn.h), the
// connection profiles of SPEECH_PROFILES tried in turn, failures retried by decide_retry
// (speech_retry.h).
#pragma once

#include "speech/speech_base.h"
#include "speech/speech_client.h"
#include "speech/speech_turn.h"

#include <QList>
#include <QSslCertificate>

#include <atomic>

namespace ad_pipeline {

/// What the client learns about the service and keeps for the next request.
struct SpeechMemory {
    std::atomic<int> preferred_profile{0};  // index into SPEECH_PROFILES
    std::atomic<qint64> clock_skew{0};      // server time minus local time, seconds
    std::atomic<int> reported_profile{-1};  // the profile last named in the progress output
    /// The process-wide memory that every request of the program shares.
    static SpeechMemory& process();
};

struct EdgeSpeechOptions {
    QString base_url;  // replaces scheme, host, port and path of every profile when set
    SpeechTimeouts timeouts;
    QList<QSslCertificate> extra_ca;  // trusted besides the system's authorities
    SpeechMemory* memory = &SpeechMemory::process();
};

class EdgeSpeech : public SpeechEngine {
public:
    /// Speaks `pace` percent faster (negative: slower) than the voices' own pace.
    explicit EdgeSpeech(EdgeSpeechOptions options, int pace = 0);
    QString audio_suffix() const override;
    /// The messages of every piece's turn, with a fixed id and time.
    QByteArray request_identity(const QString& text, const QString& voice) const override;
    std::optional<SpeechError> synthesize(const QString& text, const QString& voice,
                                          const QString& out_path,
                                          QList<WordTiming>& words) override;

private:
    // The turn that speaks one piece: what every request of this engine sends.
    SpeechTurn turn_for(const QByteArray& escaped, const QString& long_voice,
                        const QByteArray& request_id, const QDateTime& utc) const;

    // Appends the piece's audio to `audio` and its words, timed from the start of `audio`, to
    // `words`.
    std::optional<SpeechError> speak_piece(const QByteArray& escaped, const QString& long_voice,
                                           QByteArray& audio, QList<WordTiming>& words);

    EdgeSpeechOptions m_options;
    int m_pace = 0;
};

}  // namespace ad_pipeline

#include "speech/speech_turn.h"

#include "speech/speech_protocol.h"

namespace ad_pipeline {

SpeechTurn::SpeechTurn(const QByteArray& request_id, const QString& long_voice,
                       const QByteArray& escaped_text, const QDateTime& utc, int pace)
    : m_requests{speech_config_message(utc),
                 ssml_message(request_id, long_voice, escaped_text, utc, pace)} {}

QList<QByteArray> SpeechTurn::requests() const { return m_requests; }

bool SpeechTurn::receive(const WsMessage& message) {
    if (m_state != State::Receiving) {
        return true;
    }
    switch (message.kind) {
        case WsMessage::Kind::Text:
            receive_text(message.data);
            break;
        case WsMessage::Kind::Binary:
            receive_binary(message.data);
            break;
        case WsMessage::Kind::Close:
            if (message.close_code == 1007) {
                fail(SpeechFailure::Rejected, QString::fromUtf8(message.data));
            } else {
                fail(SpeechFailure::ClosedEarly, QStringLiteral("close %1 %2")
                                                     .arg(message.close_code)
                                                     .arg(QString::fromUtf8(message.data)));
            }
            break;
        // The connection answers pings and reports broken frames itself.
        case WsMessage::Kind::Ping:
        case WsMessage::Kind::Pong:
        case WsMessage::Kind::Error:
            break;
    }
    return m_state != State::Receiving;
}

void SpeechTurn::receive_text(const QByteArray& message) {
    const std::optional<SpeechMessage> text = parse_speech_message(message);
    if (!text) {
        return;
    }
    // turn.start and response carry nothing we use; unknown paths are tolerated, as the service
    // adds some now and then. Word boundaries only help the captions: one that cannot be read is
    // left out, never a reason to fail the turn.
    const QByteArray path = text->header("Path");
    if (path == "audio.metadata") {
        m_words.append(parse_word_boundaries(text->body));
    } else if (path == "turn.end") {
        if (m_audio.isEmpty()) {
            fail(SpeechFailure::NoAudio, {});
        } else {
            m_state = State::Complete;
        }
    }
}

void SpeechTurn::receive_binary(const QByteArray& frame) {
    const AudioFrame audio = parse_audio_frame(frame);
    if (audio.kind == AudioFrame::Kind::Audio) {
        m_audio.append(audio.payload);
    } else if (audio.kind == AudioFrame::Kind::Invalid) {
        const QString headers = printable_excerpt(audio.headers);
        fail(SpeechFailure::Protocol,
             headers.isEmpty() ? audio.problem
                               : audio.problem + QStringLiteral(" [") + headers + QLatin1Char(']'));
    }
}

void SpeechTurn::fail(SpeechFailure failure, const QString& detail) {
    m_state = State::Failed;
    m_failure = failure;
    m_detail = detail;
    // Part of a turn is no use: the audio would end mid-word.
    m_audio.clear();
    m_words.clear();
}

}  // namespace ad_pipeline

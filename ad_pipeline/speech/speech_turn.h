// One request to the read-aloud service and its answer on an open connection, as a small state
// machine fed the connection's messages: speech.config and ssml out, audio and word boundaries in
// until turn.end. No sockets here, so every answer of the service can be played to it from canned
// frames.
#pragma once

#include "speech/speech_client.h"
#include "speech/speech_retry.h"
#include "speech/websocket.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace ad_pipeline {

class SpeechTurn {
public:
    enum class State {
        Receiving,  // waiting for turn.end
        Complete,   // turn.end after at least one audio byte
        Failed,
    };

    /// A turn that speaks one piece of escaped text with `long_voice`, stamped `utc`.
    SpeechTurn(const QByteArray& request_id, const QString& long_voice,
               const QByteArray& escaped_text, const QDateTime& utc, int pace = 0);

    /// The text messages to send once the connection is open, in order.
    QList<QByteArray> requests() const;

    /// Takes one message of the service (text, binary or close); true once the turn has ended.
    /// Messages after the end change nothing.
    bool receive(const WsMessage& message);

    State state() const { return m_state; }
    /// Why a failed turn failed: ClosedEarly, NoAudio, Rejected or Protocol.
    std::optional<SpeechFailure> failure() const { return m_failure; }
    /// What the service said or sent, for the message of a failed turn.
    const QString& detail() const { return m_detail; }
    /// The MP3 bytes of a complete turn; empty otherwise.
    const QByteArray& audio() const { return m_audio; }
    /// The words of a complete turn as the service timed them from the start of its audio, in
    /// the order they came; empty otherwise.
    const QList<WordTiming>& words() const { return m_words; }

private:
    void receive_text(const QByteArray& message);
    void receive_binary(const QByteArray& frame);
    void fail(SpeechFailure failure, const QString& detail);

    QList<QByteArray> m_requests;
    State m_state = State::Receiving;
    std::optional<SpeechFailure> m_failure;
    QString m_detail;
    QByteArray m_audio;
    QList<WordTiming> m_words;
};

}  // namespace ad_pipeline

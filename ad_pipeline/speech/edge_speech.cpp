#include "speech/edge_speech.h"

#include "speech/speech_protocol.h"
#include "speech/speech_retry.h"
#include "speech/speech_turn.h"
#include "speech/ws_connection.h"
#include "util/progress.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QTimeZone>

#include <algorithm>
#include <cstdlib>

namespace ad_pipeline {

namespace {

constexpr qint64 SKEW_RESOLUTION_S = 2;  // Date has whole seconds; smaller differences are noise

// One attempt at a piece of text, as the retry decision and the user's message need it.
struct Attempt {
    std::optional<SpeechFailure> failure;  // nothing: the audio is complete
    QString detail;
    int status = 0;                     // of a refused handshake
    std::optional<int> retry_after_s;   // of a throttled one
    std::optional<qint64> server_skew;  // server time minus local time, of a ClockSkew
    QByteArray audio;
    QList<WordTiming> words;
};

// A refused handshake: throttling, a clock that makes our tokens wrong, or a plain refusal.
Attempt read_refusal(const HttpHead& refusal, const QString& detail, qint64 known_skew) {
    Attempt attempt;
    attempt.detail = detail;
    attempt.status = refusal.status;
    if (refusal.status == 429 || refusal.status == 503) {
        attempt.failure = SpeechFailure::Throttled;
        attempt.retry_after_s = read_retry_after(refusal.header("Retry-After"));
        return attempt;
    }
    attempt.failure = SpeechFailure::Refused;
    const std::optional<qint64> server_time = parse_http_date(refusal.header("Date"));
    if (refusal.status == 403 && server_time) {
        const qint64 skew = *server_time - QDateTime::currentSecsSinceEpoch();
        if (std::abs(skew - known_skew) >= SKEW_RESOLUTION_S) {
            attempt.failure = SpeechFailure::ClockSkew;
            attempt.server_skew = skew;
        }
    }
    return attempt;
}

Attempt read_attempt(const WsEnding& ending, const SpeechTurn& turn, qint64 known_skew) {
    Attempt attempt;
    attempt.detail = ending.detail;
    switch (ending.kind) {
        case WsEnding::Kind::Done:
            attempt.failure = turn.failure();
            attempt.detail = turn.detail();
            attempt.audio = turn.audio();
            attempt.words = turn.words();
            break;
        case WsEnding::Kind::Refused:
            return read_refusal(*ending.refusal, ending.detail, known_skew);
        case WsEnding::Kind::Unreachable:
            attempt.failure = SpeechFailure::Network;
            break;
        case WsEnding::Kind::Certificate:
            attempt.failure = SpeechFailure::Certificate;
            break;
        case WsEnding::Kind::Timeout:
            attempt.failure = SpeechFailure::Timeout;
            break;
        case WsEnding::Kind::Lost:
            attempt.failure = SpeechFailure::ClosedEarly;
            break;
        case WsEnding::Kind::Protocol:
            attempt.failure = SpeechFailure::Protocol;
            break;
    }
    return attempt;
}

// The service could not be reached at all: no connection, no answer in time, or a refusal, which
// ends the line only once every profile has been refused. Every other failure came from a service
// that answers, and no other engine may take the job over from it.
SpeechError speech_error(SpeechFailure failure, const Attempt& attempt) {
    const bool unreachable =
        failure == SpeechFailure::Network || failure == SpeechFailure::Refused ||
        failure == SpeechFailure::ClockSkew || failure == SpeechFailure::Timeout;
    return {describe_speech_failure(failure, attempt.status, attempt.detail), unreachable};
}

}  // namespace

SpeechMemory& SpeechMemory::process() {
    static SpeechMemory memory;
    return memory;
}

EdgeSpeech::EdgeSpeech(EdgeSpeechOptions options, int pace)
    : m_options(std::move(options)), m_pace(pace) {}

QString EdgeSpeech::audio_suffix() const { return QStringLiteral("mp3"); }

SpeechTurn EdgeSpeech::turn_for(const QByteArray& escaped, const QString& long_voice,
                                const QByteArray& request_id, const QDateTime& utc) const {
    return SpeechTurn(request_id, long_voice, escaped, utc, m_pace);
}

QByteArray EdgeSpeech::request_identity(const QString& text, const QString& voice) const {
    const QString long_voice = long_voice_name(voice).value_or(voice);
    const QDateTime fixed = QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc());
    QList<QByteArray> messages;
    for (const QByteArray& piece : speech_pieces(text))
        messages += turn_for(piece, long_voice, {}, fixed).requests();
    return request_identity_of("edge read-aloud", messages);
}

std::optional<SpeechError> EdgeSpeech::synthesize(const QString& text, const QString& voice,
                                                  const QString& out_path,
                                                  QList<WordTiming>& words) {
    return synthesize_line(
        text, voice, out_path, words, long_voice_name,
        [this](const SpeechLine& line) -> std::variant<SpokenLine, SpeechError> {
            if (!m_options.base_url.isEmpty()) {
                const QUrl base(m_options.base_url);
                if (!base.isValid() || base.host().isEmpty() ||
                    (base.scheme() != QLatin1String("ws") &&
                     base.scheme() != QLatin1String("wss"))) {
                    return SpeechError{
                        QStringLiteral("%1 трябва да е адрес ws:// или wss://, а е «%2»")
                            .arg(QString::fromLatin1(SPEECH_URL_ENV), m_options.base_url)};
                }
            }
            SpokenLine spoken;
            for (const QByteArray& piece : line.pieces()) {
                if (auto error = speak_piece(piece, line.voice, spoken.audio, spoken.words)) {
                    return *error;
                }
            }
            return spoken;
        });
}

std::optional<SpeechError> EdgeSpeech::speak_piece(const QByteArray& escaped,
                                                   const QString& long_voice, QByteArray& audio,
                                                   QList<WordTiming>& words) {
    const SpeechTimeouts& timeouts = m_options.timeouts;
    SpeechMemory& memory = *m_options.memory;
    const QDeadlineTimer line_deadline(timeouts.line_ms);
    const WsLimits limits{timeouts.connect_ms, timeouts.inactivity_ms, line_deadline};
    const int profile_count = static_cast<int>(SPEECH_PROFILES.size());
    int profile = std::clamp(memory.preferred_profile.load(), 0, profile_count - 1);
    int profiles_tried = 1;
    RetryCounts used{};

    // Every pass uses up a retry or moves on to an untried profile (decide_retry), so the loop
    // ends.
    while (true) {
        const SpeechProfile& chosen = SPEECH_PROFILES[static_cast<size_t>(profile)];
        const qint64 known_skew = memory.clock_skew.load();
        const qint64 now = QDateTime::currentSecsSinceEpoch() + known_skew;
        const WsEndpoint endpoint{
            speech_url(chosen, m_options.base_url, random_hex_id(), gec_token(chosen.scheme, now)),
            speech_headers(chosen, random_hex_id()), m_options.extra_ca};
        SpeechTurn turn =
            turn_for(escaped, long_voice, random_hex_id(), QDateTime::currentDateTimeUtc());
        const WsEnding ending =
            run_ws_connection(endpoint, limits, turn.requests(),
                              [&turn](const WsMessage& message) { return turn.receive(message); });
        const Attempt attempt = read_attempt(ending, turn, known_skew);
        if (!attempt.failure) {
            memory.preferred_profile = profile;
            if (memory.reported_profile.exchange(profile) != profile) {
                write_progress(QStringLiteral("Гласова услуга: профил %1 (%2)")
                                   .arg(QString::fromLatin1(chosen.name), endpoint.url.host()));
            }
            // The service times a piece's words from the start of the piece's own audio, which
            // follows all the audio received before it.
            const double piece_start =
                static_cast<double>(audio.size()) / SPEECH_AUDIO_BYTES_PER_SECOND;
            for (WordTiming word : attempt.words) {
                word.start += piece_start;
                words.append(word);
            }
            audio.append(attempt.audio);
            return std::nullopt;
        }
        if (line_deadline.hasExpired()) {
            return speech_error(SpeechFailure::Timeout, attempt);
        }
        const SpeechFailure failure = *attempt.failure;
        const RetryDecision decision =
            decide_retry({failure, used, profiles_tried < profile_count,
                          line_deadline.remainingTime(), attempt.retry_after_s},
                         {timeouts.retry_delay_ms, timeouts.backoff_ms,
                          0.8 + 0.4 * QRandomGenerator::global()->generateDouble()});
        switch (decision.action) {
            case RetryDecision::Action::GiveUp:
                return speech_error(failure, attempt);
            case RetryDecision::Action::NextProfile:
                profile = (profile + 1) % profile_count;
                ++profiles_tried;
                break;
            case RetryDecision::Action::RetryAfterPause:
                pause_for(decision.pause_ms);
                [[fallthrough]];
            case RetryDecision::Action::RetryNow:
                ++used[failure_index(failure)];
                if (attempt.server_skew) {
                    memory.clock_skew = *attempt.server_skew;
                }
                break;
        }
    }
}

}  // namespace ad_pipeline

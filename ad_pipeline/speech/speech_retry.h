// What the speech client does after a failed attempt: one pure decision driven by a table of
// budgets, so that every retry rule of the client can be read in one place and checked without a
// server.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <array>
#include <cstddef>
#include <optional>

namespace ad_pipeline {

/// Why one attempt at a piece of text failed.
enum class SpeechFailure {
    Refused,      // handshake answered with an HTTP status other than 101
    ClockSkew,    // 403 whose Date shows that our clock, and so our token, is off
    Throttled,    // 429 or 503
    Network,      // no TCP connection, DNS, TLS transport, or the peer went away before the upgrade
    Certificate,  // the server's certificate was not accepted
    Timeout,
    ClosedEarly,  // the connection ended before turn.end
    NoAudio,      // turn.end without a single audio byte
    Rejected,     // close 1007 with the service's reason
    Protocol,     // something we cannot read
};

inline constexpr std::size_t SPEECH_FAILURE_KINDS = 10;  // the number of kinds above

enum class RetryPause {
    None,
    Fixed,     // the retry delay
    Doubling,  // the backoff, doubled for every retry before, with jitter; Retry-After wins
};

/// How often one kind of failure is tried again on the same profile, and what follows.
struct RetryBudget {
    SpeechFailure failure;
    int retries;             // further attempts on the same profile
    RetryPause pause;        // before each of them
    bool then_next_profile;  // once spent (or a pause would pass the deadline): an untried profile
};

/// The client's retry rules, one row per failure kind in the order of SpeechFailure.
inline constexpr std::array<RetryBudget, SPEECH_FAILURE_KINDS> SPEECH_RETRY_BUDGETS{{
    {SpeechFailure::Refused, 0, RetryPause::None, true},
    // The retry is made with the corrected clock.
    {SpeechFailure::ClockSkew, 1, RetryPause::None, true},
    {SpeechFailure::Throttled, 3, RetryPause::Doubling, false},
    // A host that cannot be reached now may be reached under the next profile.
    {SpeechFailure::Network, 1, RetryPause::Fixed, true},
    {SpeechFailure::Certificate, 0, RetryPause::None, false},
    {SpeechFailure::Timeout, 1, RetryPause::None, false},
    {SpeechFailure::ClosedEarly, 2, RetryPause::None, false},
    {SpeechFailure::NoAudio, 1, RetryPause::Fixed, false},
    {SpeechFailure::Rejected, 0, RetryPause::None, false},
    {SpeechFailure::Protocol, 0, RetryPause::None, false},
}};

/// Retries made so far for one piece of text, per failure kind.
using RetryCounts = std::array<int, SPEECH_FAILURE_KINDS>;

constexpr std::size_t failure_index(SpeechFailure failure) {
    return static_cast<std::size_t>(failure);
}

static_assert(
    [] {
        for (std::size_t i = 0; i < SPEECH_RETRY_BUDGETS.size(); ++i) {
            if (failure_index(SPEECH_RETRY_BUDGETS[i].failure) != i) {
                return false;
            }
        }
        return true;
    }(),
    "one row per failure kind, in the order of SpeechFailure");

/// The waits a retry may make, in milliseconds.
struct RetryPauses {
    int fixed_ms;
    int doubling_ms;      // the first wait of a doubling pause
    double jitter = 1.0;  // factor on a doubling wait, drawn by the caller from [0.8, 1.2)
};

/// What the failed attempt and the piece so far tell the decision.
struct RetryInput {
    SpeechFailure failure = SpeechFailure::Protocol;
    RetryCounts used{};            // retries made so far for this piece
    bool untried_profile = false;  // a profile not yet tried for this piece remains
    qint64 remaining_ms = 0;       // until the line's deadline
    std::optional<int> retry_after_s = std::nullopt;  // the wait the service asked for, if any
};

struct RetryDecision {
    enum class Action { RetryNow, RetryAfterPause, NextProfile, GiveUp };
    Action action = Action::GiveUp;
    int pause_ms = 0;  // RetryAfterPause only
    bool operator==(const RetryDecision&) const = default;
};

/// The wait a Retry-After header asks for, in seconds, at most a minute; nothing when it holds no
/// number of seconds.
std::optional<int> read_retry_after(const QByteArray& value);

/// What the user reads about a failure that ended a line: `status` is the HTTP status of a refusal,
/// `detail` what the connection or the service said.
QString describe_speech_failure(SpeechFailure failure, int status, const QString& detail);

/// The next step after a failed attempt, by SPEECH_RETRY_BUDGETS: the same profile again (at once
/// or after a pause) while the failure's budget lasts and the pause ends before the deadline, else
/// an untried profile where the row allows it, else give up.
RetryDecision decide_retry(const RetryInput& input, const RetryPauses& pauses);

}  // namespace ad_pipeline

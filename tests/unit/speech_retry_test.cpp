/*
 * Puts decide_retry, which chooses what follows a failed speech attempt, through two tables. The
 * first follows each kind of failure from its first attempt until the answer is to give up. The
 * second takes single decisions in which jitter, a wait named by the service or the deadline
 * changes the outcome. Nothing is carried from one call to the next: a row states the retries used
 * and the time left itself, so a sequence holds together only through the numbers written in its
 * rows.
 */
#include "speech/speech_retry.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ad_pipeline;
using Action = RetryDecision::Action;

namespace {

// Milliseconds: the first is the wait before a retry after a network failure or missing audio, the
// second the throttling wait that doubles with each retry. Jitter is not given, and the exact 4, 8
// and 16 s expected below hold only if it then counts as 1.
const RetryPauses PRODUCT_PAUSES{2'000, 4'000};

// One failed attempt of a piece: the retries of its kind made so far, whether a profile is left
// untried, the time left until the line's deadline, and what should follow.
struct Attempt {
    // Counts retries of the row's own kind of failure only; the test leaves the counts of the
    // other kinds at zero.
    int used;
    bool untried_profile;
    // No clock runs here, so after a pause the next row must be lowered by hand by exactly that
    // pause.
    qint64 remaining_ms;
    RetryDecision decision;
};

const RetryDecision RETRY_NOW{Action::RetryNow};
const RetryDecision NEXT_PROFILE{Action::NextProfile};
const RetryDecision GIVE_UP{Action::GiveUp};
RetryDecision pause(int ms) { return {Action::RetryAfterPause, ms}; }

}  // namespace

TEST(speech_retry, a_failure_that_never_stops_is_given_up_after_a_bounded_number_of_attempts) {
    // Each kind's attempts in turn as the same failure keeps coming, at the product's waits: a
    // retry counts as used, a pause comes off the time left, and the count goes on under the next
    // profile.
    struct Case {
        const char* name;
        SpeechFailure failure;
        std::vector<Attempt> attempts;
    };
    const Case cases[] = {
        {"refused",
         SpeechFailure::Refused,
         {{0, true, 90'000, NEXT_PROFILE}, {0, false, 90'000, GIVE_UP}}},
        {"refused with the clock off",
         SpeechFailure::ClockSkew,
         {{0, true, 90'000, RETRY_NOW},
          {1, true, 90'000, NEXT_PROFILE},
          {1, false, 90'000, GIVE_UP}}},
        {"throttled",
         SpeechFailure::Throttled,
         {{0, true, 90'000, pause(4'000)},
          {1, true, 86'000, pause(8'000)},
          {2, true, 78'000, pause(16'000)},
          {3, true, 62'000, GIVE_UP}}},
        // A short line: the 16 s wait would pass the deadline, so throttling gives up before it.
        {"throttled on a short line",
         SpeechFailure::Throttled,
         {{0, true, 20'000, pause(4'000)},
          {1, true, 16'000, pause(8'000)},
          {2, true, 8'000, GIVE_UP}}},
        {"no connection",
         SpeechFailure::Network,
         {{0, true, 90'000, pause(2'000)},
          {1, true, 88'000, NEXT_PROFILE},
          {1, false, 88'000, GIVE_UP}}},
        {"certificate", SpeechFailure::Certificate, {{0, true, 90'000, GIVE_UP}}},
        {"timeout",
         SpeechFailure::Timeout,
         {{0, true, 90'000, RETRY_NOW}, {1, true, 90'000, GIVE_UP}}},
        {"closed early",
         SpeechFailure::ClosedEarly,
         {{0, true, 90'000, RETRY_NOW}, {1, true, 90'000, RETRY_NOW}, {2, true, 90'000, GIVE_UP}}},
        {"no audio",
         SpeechFailure::NoAudio,
         {{0, true, 90'000, pause(2'000)}, {1, true, 88'000, GIVE_UP}}},
        {"rejected", SpeechFailure::Rejected, {{0, true, 90'000, GIVE_UP}}},
        {"protocol", SpeechFailure::Protocol, {{0, true, 90'000, GIVE_UP}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Attempt& attempt : c.attempts) {
            SCOPED_TRACE(attempt.used);
            RetryCounts used{};
            // The counts are indexed by kind of failure, so the number has to go into the slot of
            // this very failure; in any other slot the budget would look unspent.
            used[failure_index(c.failure)] = attempt.used;
            EXPECT_EQ(decide_retry({.failure = c.failure,
                                    .used = used,
                                    .untried_profile = attempt.untried_profile,
                                    .remaining_ms = attempt.remaining_ms},
                                   PRODUCT_PAUSES),
                      attempt.decision);
        }
    }
}

TEST(speech_retry, pauses_follow_the_service_and_end_before_the_deadline) {
    struct Case {
        const char* name;
        RetryInput input;
        // A factor on the backoff: 4'000 × 0.8 gives 3'200, and after two retries 4'000 × 4 × 1.2
        // gives 19'200. A wait named by the service is not scaled, so 7 s stays 7'000 even at 1.2.
        double jitter;
        RetryDecision decision;
    };
    RetryCounts throttled_twice{};
    throttled_twice[failure_index(SpeechFailure::Throttled)] = 2;
    // A wait must end strictly before the deadline: 7'000 ms with 7'000 left gives up, with 7'001
    // left it is taken. A Retry-After of zero is not the same as none: it gives a pause of 0
    // instead of the 4'000 backoff. Rows that leave out .used start with no retries made.
    const Case cases[] = {
        {"backoff with jitter",
         {.failure = SpeechFailure::Throttled, .untried_profile = true, .remaining_ms = 90'000},
         0.8,
         {Action::RetryAfterPause, 3'200}},
        {"backoff doubled twice",
         {.failure = SpeechFailure::Throttled,
          .used = throttled_twice,
          .untried_profile = true,
          .remaining_ms = 90'000},
         1.2,
         {Action::RetryAfterPause, 19'200}},
        {"Retry-After instead of the backoff",
         {.failure = SpeechFailure::Throttled,
          .used = throttled_twice,
          .untried_profile = true,
          .remaining_ms = 90'000,
          .retry_after_s = 7},
         1.2,
         {Action::RetryAfterPause, 7'000}},
        {"Retry-After of zero",
         {.failure = SpeechFailure::Throttled,
          .untried_profile = true,
          .remaining_ms = 90'000,
          .retry_after_s = 0},
         1.0,
         {Action::RetryAfterPause, 0}},
        {"Retry-After past the deadline",
         {.failure = SpeechFailure::Throttled,
          .untried_profile = true,
          .remaining_ms = 7'000,
          .retry_after_s = 7},
         1.0,
         {Action::GiveUp}},
        {"Retry-After just before the deadline",
         {.failure = SpeechFailure::Throttled,
          .untried_profile = true,
          .remaining_ms = 7'001,
          .retry_after_s = 7},
         1.0,
         {Action::RetryAfterPause, 7'000}},
        // A wait that does not fit counts as a spent budget: the next profile, without waiting.
        {"network retry past the deadline",
         {.failure = SpeechFailure::Network, .untried_profile = true, .remaining_ms = 2'000},
         1.0,
         {Action::NextProfile}},
        {"network retry past the deadline, no profile left",
         {.failure = SpeechFailure::Network, .untried_profile = false, .remaining_ms = 2'000},
         1.0,
         {Action::GiveUp}},
        {"no audio, retry past the deadline",
         {.failure = SpeechFailure::NoAudio, .untried_profile = true, .remaining_ms = 1'500},
         1.0,
         {Action::GiveUp}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pauses are built anew for each row because the jitter is part of them; the two waits
        // are those of PRODUCT_PAUSES.
        EXPECT_EQ(decide_retry(c.input, {2'000, 4'000, c.jitter}), c.decision);
    }
}

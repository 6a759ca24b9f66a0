/*
 * Checks decide_retry, which chooses after a failed attempt whether to try again, wait, change the
 * profile or give up. The first test plays a whole piece through attempts_until_given_up, which
 * keeps the retries used, the profiles tried and the time left, and feeds them into the next
 * decision. The second asks for single decisions where jitter, Retry-After or the deadline tips
 * the choice. No clock or network is involved: time passes only as pauses are subtracted.
 */
#include "speech_retry.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ad_pipeline;
using Action = RetryDecision::Action;

namespace {

// The first pause follows a lost connection or missing audio. The second follows throttling and
// doubles with each use: 4000, 8000, 16000. The jitter keeps its default, which leaves these
// numbers as they are.
const RetryPauses PRODUCT_PAUSES{2'000, 4'000};
constexpr int PROFILES = 4;

// The attempts one piece costs when every attempt fails the same way, as the client drives
// decide_retry: "A" for an attempt on the first profile, "+2000" for a pause.
std::vector<std::string> attempts_until_given_up(SpeechFailure failure, qint64 line_ms) {
    std::vector<std::string> steps;
    RetryCounts used{};
    int profile = 0;
    int profiles_tried = 1;
    qint64 remaining = line_ms;
    // The cap ends the loop should a decision never give up; the comparison then fails instead of
    // the test hanging.
    while (steps.size() < 50) {
        steps.push_back(std::string(1, static_cast<char>('A' + profile)));
        const RetryDecision decision = decide_retry({.failure = failure,
                                                     .used = used,
                                                     .untried_profile = profiles_tried < PROFILES,
                                                     .remaining_ms = remaining},
                                                    PRODUCT_PAUSES);
        switch (decision.action) {
            case Action::GiveUp:
                return steps;
            // The retries used are not cleared for a new profile. That is why a lost connection
            // costs A, +2000, A, B, C, D: the one retry is spent on A, and the others get a single
            // attempt.
            case Action::NextProfile:
                ++profile;
                ++profiles_tried;
                break;
            case Action::RetryAfterPause:
                steps.push_back('+' + std::to_string(decision.pause_ms));
                // Only pauses use up the line's time here; the attempts themselves count as taking
                // none.
                remaining -= decision.pause_ms;
                [[fallthrough]];
            case Action::RetryNow:
                // Counted by kind of failure, for retries with and without a pause alike.
                ++used[failure_index(failure)];
                break;
        }
    }
    return steps;
}

}  // namespace

TEST(speech_retry, a_failure_that_never_stops_is_given_up_after_a_bounded_number_of_attempts) {
    struct Case {
        const char* name;
        SpeechFailure failure;
        std::vector<std::string> attempts;
    };
    const Case cases[] = {
        {"refused", SpeechFailure::Refused, {"A", "B", "C", "D"}},
        {"refused with the clock off", SpeechFailure::ClockSkew, {"A", "A", "B", "C", "D"}},
        {"throttled", SpeechFailure::Throttled, {"A", "+4000", "A", "+8000", "A", "+16000", "A"}},
        {"no connection", SpeechFailure::Network, {"A", "+2000", "A", "B", "C", "D"}},
        {"certificate", SpeechFailure::Certificate, {"A"}},
        {"timeout", SpeechFailure::Timeout, {"A", "A"}},
        {"closed early", SpeechFailure::ClosedEarly, {"A", "A", "A"}},
        {"no audio", SpeechFailure::NoAudio, {"A", "+2000", "A"}},
        {"rejected", SpeechFailure::Rejected, {"A"}},
        {"protocol", SpeechFailure::Protocol, {"A"}},
    };
    // 90 s leave room for the longest row, throttling with 4 + 8 + 16 = 28 s of pauses. With the
    // 20 s tried after the loop, 4 + 8 leave 8 s, too little for the next 16.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(attempts_until_given_up(c.failure, 90'000), c.attempts);
    }
    // A short line: the 16 s wait would pass the deadline, so throttling gives up before it.
    EXPECT_EQ(attempts_until_given_up(SpeechFailure::Throttled, 20'000),
              (std::vector<std::string>{"A", "+4000", "A", "+8000", "A"}));
}

TEST(speech_retry, pauses_follow_the_service_and_end_before_the_deadline) {
    struct Case {
        const char* name;
        RetryInput input;
        double jitter;
        RetryDecision decision;
    };
    RetryCounts throttled_twice{};
    // Two retries used double the base twice: 4000 × 4 = 16000, and a jitter of 1.2 makes it
    // 19200.
    throttled_twice[failure_index(SpeechFailure::Throttled)] = 2;
    // Retry-After replaces both backoff and jitter, so 7 s stay 7000 at a jitter of 1.2, and zero
    // is a real wait of 0 ms, not a missing value. A wait must be shorter than the time left: 7000
    // of 7000 gives up, 7000 of 7001 goes ahead.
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
        EXPECT_EQ(decide_retry(c.input, {2'000, 4'000, c.jitter}), c.decision);
    }
}

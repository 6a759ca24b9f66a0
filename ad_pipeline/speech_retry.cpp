/*
 * Chooses the next step after a failed attempt from that failure kind's budget, the retries
 * already used and the time left. It changes no state, so the caller keeps the counts.
 */
#include "speech_retry.h"

namespace ad_pipeline {

RetryDecision decide_retry(const RetryInput& input, const RetryPauses& pauses) {
    using Action = RetryDecision::Action;
    const std::size_t kind = failure_index(input.failure);
    const RetryBudget& budget = SPEECH_RETRY_BUDGETS[kind];
    const int used = input.used[kind];
    if (used < budget.retries) {
        switch (budget.pause) {
            case RetryPause::None:
                return {Action::RetryNow};
            case RetryPause::Fixed:
                // A pause must end before the time runs out; one that exactly fills it is refused
                // and falls through to the last return.
                if (pauses.fixed_ms < input.remaining_ms) {
                    return {Action::RetryAfterPause, pauses.fixed_ms};
                }
                break;
            case RetryPause::Doubling: {
                // The server's own wait replaces the doubling and gets no jitter: 3 s gives 3000
                // ms. Otherwise doubling_ms 1000 with two retries used and jitter 1.0 gives 4000.
                const int ms = input.retry_after_s
                                   ? *input.retry_after_s * 1000
                                   : static_cast<int>((pauses.doubling_ms << used) * pauses.jitter);
                if (ms < input.remaining_ms) {
                    return {Action::RetryAfterPause, ms};
                }
                break;
            }
        }
    }
    return {budget.then_next_profile && input.untried_profile ? Action::NextProfile
                                                              : Action::GiveUp};
}

}  // namespace ad_pipeline

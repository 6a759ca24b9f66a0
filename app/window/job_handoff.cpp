/*
 * Passes text and progress between threads under one mutex per object; a take empties what it
 * reads, so the same line or report is not handed over twice.
 */
#include "window/job_handoff.h"

#include <utility>

namespace lumerio {

void LogQueue::put(std::string piece) {
    const std::lock_guard lock(m_mutex);
    m_pieces.push_back(std::move(piece));
}

std::vector<std::string> LogQueue::take_all() {
    std::deque<std::string> taken;
    {
        const std::lock_guard lock(m_mutex);
        // The swap keeps the lock short: the vector is built after it is released.
        taken.swap(m_pieces);
    }
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

void ProgressSlot::put(const ad_pipeline::Progress& progress) {
    const std::lock_guard lock(m_mutex);
    m_latest = progress;
}

std::optional<ad_pipeline::Progress> ProgressSlot::take() {
    const std::lock_guard lock(m_mutex);
    return std::exchange(m_latest, std::nullopt);
}

}  // namespace lumerio

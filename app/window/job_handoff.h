// What a job's thread hands the window's: the job's lines for the log, and where it stands for
// the bar.
#pragma once

#include "render/render_options.h"

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumerio {

/// A first-in-first-out queue of text pieces, each whole UTF-8, safe for several writing threads
/// and one reading thread.
class LogQueue {
public:
    /// Appends one piece.
    void put(std::string piece);
    /// Takes every piece queued at this moment, oldest first, without waiting.
    std::vector<std::string> take_all();

private:
    std::mutex m_mutex;
    std::deque<std::string> m_pieces;
};

/// The newest progress of a job, handed from the job's thread to the window's: a newer report
/// replaces one not yet taken, so the window draws only the latest however often the job reports.
class ProgressSlot {
public:
    void put(const ad_pipeline::Progress& progress);
    /// The report put since the last take, if any.
    std::optional<ad_pipeline::Progress> take();

private:
    std::mutex m_mutex;
    std::optional<ad_pipeline::Progress> m_latest;
};

}  // namespace lumerio

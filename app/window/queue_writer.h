// Carries everything written to standard output during a job into the window's log queue, and the
// job's progress to the window's bar.
#pragma once

#include "util/progress.h"

#include <deque>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace lumerio {

/// A first-in-first-out queue of text pieces (bytes as written), safe for several writing threads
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

/// A text sink bound to one queue: each non-empty write becomes one piece; an empty write is
/// dropped. As a stream buffer without a buffer of its own, it turns every write to a stream
/// that uses it (one std::ostream::write, one character) into one piece.
class QueueWriter : public std::streambuf {
public:
    explicit QueueWriter(LogQueue& queue);
    /// Puts `text` into the queue as one piece, unless it is empty.
    void write(std::string_view text);
    /// Does nothing: every piece is in the queue as soon as it is written.
    void flush() {}

protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int_type overflow(int_type ch) override;

private:
    LogQueue& m_queue;
};

/// Puts `buffer` behind std::cout while it lives and the previous one back when it ends, also
/// when it ends by an exception.
class CoutRedirect {
public:
    explicit CoutRedirect(std::streambuf* buffer);
    ~CoutRedirect();
    CoutRedirect(const CoutRedirect&) = delete;
    CoutRedirect& operator=(const CoutRedirect&) = delete;

private:
    std::streambuf* m_previous;
};

}  // namespace lumerio

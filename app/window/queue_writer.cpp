/*
 * Turns stream output into pieces in a locked queue, which the reader empties with one swap, while
 * a scoped redirect can put such a stream buffer behind std::cout.
 */
#include "window/queue_writer.h"

#include <iostream>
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

QueueWriter::QueueWriter(LogQueue& queue) : m_queue(queue) {}

void QueueWriter::write(std::string_view text) {
    if (!text.empty()) m_queue.put(std::string(text));
}

std::streamsize QueueWriter::xsputn(const char* data, std::streamsize count) {
    write(std::string_view(data, static_cast<std::size_t>(count)));
    // Reports the whole count as written; a smaller one would tell the stream that the write
    // failed.
    return count;
}

QueueWriter::int_type QueueWriter::overflow(int_type ch) {
    // End of file carries no character, so nothing is queued, and the value returned still means
    // success.
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    write(std::string(1, traits_type::to_char_type(ch)));
    return ch;
}

// Nested redirects must end in reverse order, since each puts back the buffer it found.
CoutRedirect::CoutRedirect(std::streambuf* buffer) : m_previous(std::cout.rdbuf(buffer)) {}

CoutRedirect::~CoutRedirect() { std::cout.rdbuf(m_previous); }

}  // namespace lumerio

#include "util/progress.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <mutex>
#include <string>
#include <utility>

namespace ad_pipeline {
namespace {

// Seconds each piece of work took in the benchmark's reference advert (five lines, three photos,
// 17 s, music; docs/performance.md). The slides' and the final run's time grows with the video's
// length, which follows the speech, so they are counted per spoken line like the voice's own tools;
// each line's voice includes its share of the voice track's join, the slides theirs of the
// picture's.
constexpr double VOICE_PER_LINE = (0.03 + 1.08 + 0.94 + 0.70 + 0.29) / 5;
constexpr double COMPOSITE_PER_PHOTO = 3.55 / 3;
constexpr double SLIDES_PER_LINE = (13.88 + 0.29) / 5;
constexpr double MUSIC = 0.95 + 0.22 + 0.29;
constexpr double FINAL_PER_LINE = 11.68 / 5;
// A single pass's own, by their CPU time (its benchmark ran on a machine too busy for its wall
// times): each line's voice with its share of the voice track's one run, every photo's composite
// in their one run, the bed in its one run; its final run takes about the step by step one's time.
constexpr double SINGLE_PASS_VOICE_PER_LINE = (0.03 + 0.30) / 5;
constexpr double SINGLE_PASS_COMPOSITE_PER_PHOTO = 1.72 / 3;
constexpr double SINGLE_PASS_MUSIC = 0.24;

thread_local LineListener* thread_listener = nullptr;

}  // namespace

void write_line(const QString& line, LineKind kind) {
    if (thread_listener) {
        thread_listener->line(line, kind);
        return;
    }
    static std::mutex mutex;
    const std::string text = line.toStdString() + '\n';
    const std::lock_guard lock(mutex);
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.flush();
}

void write_progress(const QString& line) { write_line(line, LineKind::Progress); }

void write_problem(const QString& line) { write_line(line, LineKind::Problem); }

ThreadLineRedirect::ThreadLineRedirect(LineListener* listener)
    : m_previous(std::exchange(thread_listener, listener)) {}

ThreadLineRedirect::~ThreadLineRedirect() { thread_listener = m_previous; }

LineListener* current_line_listener() { return thread_listener; }

ThreadLineSink::ThreadLineSink(LineSink progress, LineSink problem)
    : m_progress(std::move(progress)), m_problem(std::move(problem)) {
    if (!m_problem) m_problem = m_progress;
    if (m_progress) m_redirect.emplace(static_cast<LineListener*>(this));
}

void ThreadLineSink::line(const QString& line, LineKind kind) {
    (kind == LineKind::Problem ? m_problem : m_progress)(line);
}

ProgressPlan::ProgressPlan(int lines, int photos, bool music, bool single_pass)
    : m_lines(std::max(lines, 1)),
      m_photos(std::max(photos, 1)),
      m_music(music),
      m_single_pass(single_pass) {}

Progress ProgressPlan::at(Step step, int index, double fraction) const {
    const double slide = SLIDES_PER_LINE * m_lines / m_photos;
    const double voice_per_line = m_single_pass ? SINGLE_PASS_VOICE_PER_LINE : VOICE_PER_LINE;
    // A single pass has no slide steps: its final run zooms the composites as it encodes.
    const double per_photo =
        m_single_pass ? SINGLE_PASS_COMPOSITE_PER_PHOTO : COMPOSITE_PER_PHOTO + slide;
    const double voice_done = voice_per_line * m_lines;
    const double pictures_done = voice_done + per_photo * m_photos;
    const double music = m_music ? (m_single_pass ? SINGLE_PASS_MUSIC : MUSIC) : 0.0;
    const double total = pictures_done + music + FINAL_PER_LINE * m_lines;
    // The work before item `i` of `s`. An item ends where the next begins, by the same sum, so that
    // the share never steps back between them.
    const auto before = [&](Step s, int i) {
        switch (s) {
            case Step::Voice:
                return voice_per_line * (i - 1);
            case Step::Photo:
                return voice_done + per_photo * (i - 1);
            case Step::Slide:
                return voice_done + per_photo * (i - 1) + COMPOSITE_PER_PHOTO;
            case Step::Music:
                return pictures_done;
            case Step::Final:
                return pictures_done + music;
        }
        return total;
    };
    Progress progress{.step = step, .index = index, .count = 1};
    double end = total;
    switch (step) {
        case Step::Voice:
            progress.count = m_lines;
            end = before(Step::Voice, index + 1);
            break;
        case Step::Photo:
            progress.count = m_photos;
            end = m_single_pass ? before(Step::Photo, index + 1) : before(Step::Slide, index);
            break;
        case Step::Slide:
            progress.count = m_photos;
            end = before(Step::Photo, index + 1);
            break;
        case Step::Music:
            end = before(Step::Final, 1);
            break;
        case Step::Final:
            break;
    }
    progress.fraction = fraction >= 0.0 ? std::min(fraction, 1.0) : 0.0;  // NaN: nothing done
    progress.overall =
        std::clamp(std::lerp(before(step, index), end, progress.fraction) / total, 0.0, 1.0);
    return progress;
}

}  // namespace ad_pipeline

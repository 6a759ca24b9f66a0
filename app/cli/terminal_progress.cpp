/*
 * Keeps one progress line on standard output up to date by returning to the line's start and
 * writing over it. show stores the latest share and step, line and problem clear the row before
 * their own text and restore it after, and finish ends it with a line break. The public methods
 * that draw hold the mutex throughout, so calls from several threads do not mix their output.
 */
#include "cli/terminal_progress.h"

#include "cli/render_cli_job.h"
#include "common/progress_text.h"

#include <QList>

#include <algorithm>
#include <chrono>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace lumerio {
namespace {

constexpr int BAR_CELLS = 20;

}  // namespace

bool stdout_is_terminal() {
#ifdef _WIN32
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(STDOUT_FILENO) != 0;
#endif
}

TerminalProgress::TerminalProgress() { m_clock.start(); }

void TerminalProgress::show(const ad_pipeline::Progress& progress) {
    const std::lock_guard lock(m_mutex);
    m_permille = running_permille(progress.overall);
    m_step = step_text(progress);
    draw();
}

// On failure the last share and step stay as they were, so the line left behind shows how far the
// job came.
void TerminalProgress::finish(bool ok) {
    const std::lock_guard lock(m_mutex);
    if (ok) {
        m_permille = FULL_PERMILLE;
        m_step = done_text();
    }
    if (!m_step.isEmpty()) {
        draw();
        std::fputs("\n", stdout);
    }
    // The finished line now belongs to the terminal's history, so a later wipe must not count it
    // as drawn.
    m_drawn_width = 0;
}

void TerminalProgress::line(const QString& line) {
    const std::lock_guard lock(m_mutex);
    wipe();
    print_out(line);
    draw();
}

void TerminalProgress::problem(const QString& line) {
    const std::lock_guard lock(m_mutex);
    wipe();
    print_error(line);
    draw();
}

// Expects m_mutex to be held, as wipe does; locking it again here would deadlock. Before the first
// step there is nothing to draw.
void TerminalProgress::draw() {
    if (m_step.isEmpty()) return;
    // Integer division rounds down: with a full share of 1000, 455 fills 9 of the 20 cells and
    // reads as 45 %.
    const int filled = m_permille * BAR_CELLS / FULL_PERMILLE;
    const QString line =
        QStringLiteral("[%1%2] %3 %  %4")
            .arg(QString(filled, QLatin1Char('#')), QString(BAR_CELLS - filled, QLatin1Char('-')))
            .arg(m_permille / 10, 3)
            .arg(bar_text(m_step, std::chrono::milliseconds(m_clock.elapsed())));
    // After a wipe the width is 0, so even an unchanged line is drawn again.
    if (m_drawn_width > 0 && line == m_drawn_line) return;
    const auto width = static_cast<int>(line.toUcs4().size());
    // Spaces cover what is left of a longer line before.
    const QString padding(std::max(m_drawn_width - width, 0), QLatin1Char(' '));
    std::fputs((QLatin1Char('\r') + line + padding).toUtf8().constData(), stdout);
    std::fflush(stdout);
    m_drawn_line = line;
    m_drawn_width = width;
}

void TerminalProgress::wipe() {
    if (m_drawn_width == 0) return;
    const QString blank(m_drawn_width, QLatin1Char(' '));
    std::fputs((QLatin1Char('\r') + blank + QLatin1Char('\r')).toUtf8().constData(), stdout);
    std::fflush(stdout);
    m_drawn_width = 0;
}

}  // namespace lumerio

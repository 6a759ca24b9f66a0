// lumerio-render's progress line on a terminal.
#pragma once

#include "render/render_options.h"

#include <QElapsedTimer>
#include <QString>

#include <mutex>

namespace lumerio {

/// True when standard output is a terminal, where a person watches the job.
bool stdout_is_terminal();

/// The job's progress as one line on a terminal's standard output that rewrites itself: a bar, the
/// whole job's share in percent, the step in words and the time taken. The job's lines go through
/// it, so that it wipes its line before each and draws it again after and the two never mix on one
/// screen.
class TerminalProgress {
public:
    TerminalProgress();

    /// Draws the line for `progress`.
    void show(const ad_pipeline::Progress& progress);

    /// Writes `line` and a line break to standard output.
    void line(const QString& line);

    /// Writes `line`, which tells of an error or a warning, and a line break to standard error.
    void problem(const QString& line);

    /// Draws the line a last time, full when the job succeeded, and leaves it.
    void finish(bool ok);

private:
    void draw();
    void wipe();

    std::mutex m_mutex;
    QElapsedTimer m_clock;
    int m_permille = 0;
    QString m_step;
    QString m_drawn_line;
    int m_drawn_width = 0;  // characters of the line on screen, 0 when none is
};

}  // namespace lumerio

// lumerio-render's progress line on a terminal.
#pragma once

#include "render/render_options.h"

#include <QElapsedTimer>
#include <QString>

#include <mutex>
#include <streambuf>

namespace lumerio {

/// True when standard error is a terminal, where a person watches the job.
bool stderr_is_terminal();

/// The job's progress as one line on a terminal's standard error that rewrites itself: a bar, the
/// whole job's share in percent, the step in words and the time taken. It also stands in front of
/// standard output, where the engine's lines go: it passes them on unchanged, wiping its line
/// before each and drawing it again after, so the two never mix on one screen.
class TerminalProgress : public std::streambuf {
public:
    /// Passes what it is given on to `out`.
    explicit TerminalProgress(std::streambuf* out);

    /// Draws the line for `progress`.
    void show(const ad_pipeline::Progress& progress);

    /// Draws the line a last time, full when the job succeeded, and leaves it.
    void finish(bool ok);

protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int_type overflow(int_type ch) override;
    int sync() override;

private:
    void draw();
    void wipe();

    std::mutex m_mutex;
    std::streambuf* m_out;
    QElapsedTimer m_clock;
    int m_permille = 0;
    QString m_step;
    QString m_drawn_line;
    int m_drawn_width = 0;  // characters of the line on screen, 0 when none is
};

}  // namespace lumerio

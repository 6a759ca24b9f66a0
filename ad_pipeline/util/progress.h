// The engine's reporting: whole lines for people and logs, those that tell of an error or a warning
// told apart from the rest, and beside them where a job stands, for a progress bar.
#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace ad_pipeline {

/// What a line tells: how the job goes, or of an error or a warning.
enum class LineKind { Progress, Problem };

/// Hands `line` of `kind` to the calling thread's listener (ThreadLineRedirect); with none, writes
/// it and a line break to standard output as one write, then flushes, so that whoever captures the
/// stream receives every line whole and in order. A front end that keeps the kinds apart sets a
/// listener (ThreadLineSink, or a job's JobObserver).
void write_line(const QString& line, LineKind kind);

/// write_line(line, LineKind::Progress).
void write_progress(const QString& line);

/// write_line(line, LineKind::Problem): a line that tells of an error or a warning.
void write_problem(const QString& line);

/// The steps of a job in the order they run; photos and slides take turns, one pair per photo. A
/// single pass has no slide steps: its final run zooms the photos' composites as it encodes.
enum class Step { Voice, Photo, Slide, Music, Final };

/// Where a job stands.
struct Progress {
    Step step = Step::Voice;
    int index = 1;          // which of the step's items runs, from 1
    int count = 1;          // how many items the step has
    double fraction = 0.0;  // how much of that item is done, 0..1
    double overall = 0.0;   // how much of the whole job is done, 0..1
};

/// Whom a job tells where it stands.
using ProgressSink = std::function<void(const Progress&)>;

/// Whom a job tells its lines, each without its line break.
using LineSink = std::function<void(const QString& line)>;

/// Takes the lines of one thread in place of standard output.
class LineListener {
public:
    virtual ~LineListener() = default;
    virtual void line(const QString& line, LineKind kind) = 0;
};

/// While it lives, what the calling thread writes with write_progress goes to `listener` instead;
/// with none, to standard output again. Other threads are not affected.
///
/// Lines are written deep inside the engine, by helpers that know no job (a failed tool run's
/// command and error output, a speech engine's notice); a job's steps run on several threads at
/// once, and each step's lines must wait for its turn (JobSteps). Only the thread knows whose line
/// it is, so it is held per thread rather than handed down through every helper.
class ThreadLineRedirect {
public:
    explicit ThreadLineRedirect(LineListener* listener);
    ~ThreadLineRedirect();
    ThreadLineRedirect(const ThreadLineRedirect&) = delete;
    ThreadLineRedirect& operator=(const ThreadLineRedirect&) = delete;

private:
    LineListener* m_previous;
};

/// Where the calling thread's lines go now: its listener, or null for standard output.
LineListener* current_line_listener();

/// While it lives, the calling thread's Progress lines go to `progress` and its Problem lines to
/// `problem`, or to `progress` when `problem` is empty; with `progress` empty, all go where they
/// went before.
class ThreadLineSink : private LineListener {
public:
    explicit ThreadLineSink(LineSink progress, LineSink problem = {});

private:
    void line(const QString& line, LineKind kind) override;

    LineSink m_progress;
    LineSink m_problem;
    std::optional<ThreadLineRedirect> m_redirect;
};

/// What each step of one job costs, so that a step's progress also tells the whole job's.
class ProgressPlan {
public:
    /// A job of `lines` spoken lines and `photos` photos, with or without the music bed, step by
    /// step or in a single pass.
    ProgressPlan(int lines, int photos, bool music, bool single_pass = false);

    /// The progress of item `index` (from 1) of `step` when `fraction` of it is done: the step's
    /// count filled in, and the share of the whole job done before it and in it. The fraction is
    /// clamped to 0..1.
    Progress at(Step step, int index, double fraction = 0.0) const;

private:
    int m_lines;
    int m_photos;
    bool m_music;
    bool m_single_pass;
};

}  // namespace ad_pipeline

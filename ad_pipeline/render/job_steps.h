// The steps of one job run side by side, as far as what each needs and a limit allow, while their
// output reads as if they had run one after another.
#pragma once

#include "util/progress.h"
#include "util/tools.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ad_pipeline {

/// The steps of one job. They are added in the order a single worker would run them. A step starts
/// once the steps it needs have succeeded and, for a step the limit counts, fewer than the limit of
/// those run; the first such step first, so that a limit of 1 runs them in exactly the order they
/// were added. What a step writes with write_progress and where it reports the job stands are held
/// back until every step before it has been told, so that the output keeps that order too. The
/// lines are told where the lines of the thread that made the steps went then.
class JobSteps {
public:
    using Id = std::size_t;
    /// A step's work: true when it succeeded.
    using Work = std::function<bool()>;
    /// A step's work that tells where the job stands through `report`.
    using ReportingWork = std::function<bool(const ProgressSink& report)>;

    /// How a step runs.
    enum class Kind {
        /// On a thread of its own, counted by the limit: the tools that keep the cores busy.
        Tools,
        /// On the thread that calls run(), for work that must stay there and mostly waits for an
        /// outside service (the speech engines). It runs beside the counted steps, except that
        /// with a limit of 1 it too waits for the step before it.
        Service,
    };

    /// At most `max_running` counted steps at a time; fewer than 1 counts as 1. The steps' reports
    /// go to `progress`, one at a time.
    explicit JobSteps(int max_running, ProgressSink progress = {});
    JobSteps(const JobSteps&) = delete;
    JobSteps& operator=(const JobSteps&) = delete;

    /// Adds `work`, to run as `kind` once every step in `needs` (all added before it) has
    /// succeeded.
    Id add(Work work, const std::vector<Id>& needs = {}, Kind kind = Kind::Tools);
    /// The same for work that reports where the job stands.
    Id add(ReportingWork work, const std::vector<Id>& needs = {}, Kind kind = Kind::Tools);

    /// Runs every step; true when all succeeded. The first step that fails (returns false or
    /// throws) stops the job: no step starts after it, the running ones have their tools killed
    /// (JobStop) and are waited for, then the output of the steps before it and its own is told,
    /// without what any other step wrote after the failure, and false is returned or what the step
    /// threw is rethrown.
    bool run();

private:
    enum class State { Waiting, Running, Done, Failed };

    struct Step {
        ReportingWork work;
        std::vector<Id> needs;
        Kind kind = Kind::Tools;
        State state = State::Waiting;
        std::vector<std::pair<QString, LineKind>> held_lines;  // written, not yet told
        std::optional<Progress> held_progress;                 // the last report, not yet told
    };

    class Output;

    void perform(Id id);
    void take_line(Id id, const QString& line, LineKind kind);
    void take_progress(Id id, const Progress& progress);
    // The rest run with m_mutex held.
    void tell_line(const QString& line, LineKind kind);
    void tell_progress(const Progress& progress);
    bool counted(const Step& step) const;
    void finish(Id id, bool ok, std::exception_ptr error);
    void start_ready();
    void tell_from_first_untold();
    void tell_held_lines(Step& step);

    std::vector<Step> m_steps;
    int m_max_running;
    ProgressSink m_progress;
    LineListener* m_job_lines;  // null: standard output
    JobStop m_stop;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::thread> m_threads;
    std::vector<Id> m_for_caller;  // started, waiting for the caller's thread
    int m_running = 0;             // every running step
    int m_counted = 0;             // the running steps the limit counts
    Id m_first_untold = 0;  // the step whose output is told as it comes; those before are told
    std::optional<Id> m_failed;
    std::exception_ptr m_error;
};

}  // namespace ad_pipeline

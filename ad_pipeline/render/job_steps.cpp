/*
 * Starts each added step once its needs and the limit permit, on a thread of its own or on the
 * thread inside run(), and puts the steps' output back in the order they were added. Every step
 * goes through perform(), which catches its lines and its exception and ends in finish(), where
 * the next steps are started. All this state is shared under m_mutex; steps must be added before
 * run(), because perform() reads m_steps without that lock.
 */
#include "render/job_steps.h"

#include <algorithm>
#include <utility>

namespace ad_pipeline {

// Where one step's lines go while it runs.
class JobSteps::Output : public LineListener {
public:
    Output(JobSteps& steps, Id id) : m_steps(steps), m_id(id) {}
    void line(const QString& line, LineKind kind) override { m_steps.take_line(m_id, line, kind); }

private:
    JobSteps& m_steps;
    Id m_id;
};

// The listener is taken here, so lines go where the constructing thread wrote at that moment,
// whichever thread calls run().
JobSteps::JobSteps(int max_running, ProgressSink progress)
    : m_max_running(std::max(max_running, 1)),
      m_progress(std::move(progress)),
      m_job_lines(current_line_listener()) {}

JobSteps::Id JobSteps::add(Work work, const std::vector<Id>& needs, Kind kind) {
    return add([work = std::move(work)](const ProgressSink&) { return work(); }, needs, kind);
}

JobSteps::Id JobSteps::add(ReportingWork work, const std::vector<Id>& needs, Kind kind) {
    Step& step = m_steps.emplace_back();
    step.work = std::move(work);
    step.needs = needs;
    step.kind = kind;
    // The id is the index in m_steps, so comparing ids compares the order of adding.
    return m_steps.size() - 1;
}

bool JobSteps::run() {
    std::unique_lock lock(m_mutex);
    start_ready();
    while (m_running > 0) {
        if (m_for_caller.empty()) {
            // finish() wakes this wait after it has queued a caller's step or lowered m_running.
            // It does both under one lock, so zero is not seen here while it still has a step to
            // start.
            m_changed.wait(lock);
            continue;
        }
        const Id id = m_for_caller.front();
        m_for_caller.erase(m_for_caller.begin());
        lock.unlock();
        perform(id);
        lock.lock();
    }
    lock.unlock();
    // Nothing starts any more: every thread is ending or has ended.
    for (std::thread& thread : m_threads) thread.join();
    if (!m_failed) return true;
    for (Id id = m_first_untold; id <= *m_failed; ++id) tell_held_lines(m_steps[id]);
    if (m_error) std::rethrow_exception(m_error);
    return false;
}

void JobSteps::perform(Id id) {
    Output output(*this, id);
    bool ok = false;
    std::exception_ptr error;
    {
        // Both guards end before the lock below is taken. An exception is kept for run(), since
        // one leaving a std::thread would end the program.
        const ThreadLineRedirect redirect(&output);
        const WatchJobStop watch(m_stop);
        try {
            ok = m_steps[id].work(
                [this, id](const Progress& progress) { take_progress(id, progress); });
        } catch (...) {
            error = std::current_exception();
        }
    }
    const std::lock_guard lock(m_mutex);
    finish(id, ok, error);
}

void JobSteps::take_line(Id id, const QString& line, LineKind kind) {
    const std::lock_guard lock(m_mutex);
    // After a failure only the failed step's own report is still told.
    if (m_failed && *m_failed != id) return;
    if (id == m_first_untold)
        tell_line(line, kind);
    else
        m_steps[id].held_lines.emplace_back(line, kind);
}

void JobSteps::take_progress(Id id, const Progress& progress) {
    const std::lock_guard lock(m_mutex);
    // A failed job's bar stays where it stopped.
    if (m_failed) return;
    if (id == m_first_untold)
        tell_progress(progress);
    else
        m_steps[id].held_progress = progress;
}

// Without the redirect, a line told from a running step would come back to take_line(), which
// already holds m_mutex, and block.
void JobSteps::tell_line(const QString& line, LineKind kind) {
    // Where the job's thread writes, from a step's thread too.
    const ThreadLineRedirect to_job(m_job_lines);
    write_line(line, kind);
}

void JobSteps::tell_progress(const Progress& progress) {
    if (m_progress) m_progress(progress);
}

bool JobSteps::counted(const Step& step) const {
    return step.kind == Kind::Tools || m_max_running == 1;
}

void JobSteps::finish(Id id, bool ok, std::exception_ptr error) {
    --m_running;
    if (counted(m_steps[id])) --m_counted;
    m_steps[id].state = ok ? State::Done : State::Failed;
    // Only the first failure is kept, so tools killed by the stop cannot replace its cause.
    if (!ok && !m_failed) {
        m_failed = id;
        m_error = error;
        m_stop.raise();
    }
    if (!m_failed) {
        tell_from_first_untold();
        start_ready();
    }
    m_changed.notify_all();
}

// With a limit of 2 and Tools steps 0, 1 and 2 without needs, 0 and 1 start and 2 waits for a
// finish; a Service step 3 still starts.
void JobSteps::start_ready() {
    for (Id id = m_first_untold; id < m_steps.size(); ++id) {
        Step& step = m_steps[id];
        if (step.state != State::Waiting || (counted(step) && m_counted >= m_max_running) ||
            !std::all_of(step.needs.begin(), step.needs.end(),
                         [this](Id need) { return m_steps[need].state == State::Done; }))
            continue;
        step.state = State::Running;
        ++m_running;
        if (counted(step)) ++m_counted;
        if (step.kind == Kind::Service)
            m_for_caller.push_back(id);
        else
            m_threads.emplace_back(&JobSteps::perform, this, id);
    }
}

// Tells what the steps from the first untold one on have held, up to the first that has not
// finished, which from then on tells as it goes.
void JobSteps::tell_from_first_untold() {
    // If step 1 ends before step 0, its lines wait; when 0 ends, both are passed and step 2 tells
    // live.
    while (m_first_untold < m_steps.size()) {
        Step& step = m_steps[m_first_untold];
        tell_held_lines(step);
        // Emptied as it is told, so a later pass over a still running step does not repeat it.
        if (step.held_progress) tell_progress(*std::exchange(step.held_progress, std::nullopt));
        if (step.state != State::Done) return;
        ++m_first_untold;
    }
}

void JobSteps::tell_held_lines(Step& step) {
    for (const auto& [line, kind] : std::exchange(step.held_lines, {})) tell_line(line, kind);
}

}  // namespace ad_pipeline

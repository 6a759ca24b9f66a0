#include "render/job_steps.h"

#include "support/test_support.h"
#include "util/progress.h"
#include "util/tools.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace ad_pipeline;
using test_support::CoutCapture;

namespace {

// Records the order in which steps note themselves, from any thread.
class Journal {
public:
    void note(int step) {
        const std::lock_guard lock(m_mutex);
        m_order.push_back(step);
    }
    std::vector<int> order() {
        const std::lock_guard lock(m_mutex);
        return m_order;
    }

private:
    std::mutex m_mutex;
    std::vector<int> m_order;
};

// Lets each arrival through only once `count` have arrived.
class Meeting {
public:
    explicit Meeting(int count) : m_waiting(count) {}
    // False when the others did not come within a few seconds.
    bool arrive() {
        std::unique_lock lock(m_mutex);
        if (--m_waiting == 0) m_changed.notify_all();
        return m_changed.wait_for(lock, std::chrono::seconds(5), [this] { return m_waiting <= 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_waiting;
};

// A door that stays shut until someone opens it.
class Gate {
public:
    void open() {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // False when it was not opened within `limit`.
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Counts the steps running at once and the most that ever did, both under one lock, so that no
// rise is missed however the threads interleave.
class Running {
public:
    void enter() {
        const std::lock_guard lock(m_mutex);
        m_most = std::max(m_most, ++m_now);
        m_changed.notify_all();
    }
    void leave() {
        const std::lock_guard lock(m_mutex);
        --m_now;
        m_changed.notify_all();
    }
    // Waits up to `limit` for more than `count` to run at once; true when they did. A correct
    // run never lets that happen, so the wait only gives a wrong one its chance to show.
    bool more_than(int count, std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [this, count] { return m_now > count; });
    }
    int most() {
        const std::lock_guard lock(m_mutex);
        return m_most;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_now = 0;
    int m_most = 0;
};

// How long a step that must run alone gives a step beside it the chance to start.
constexpr std::chrono::milliseconds COMPANY_CHANCE{100};

}  // namespace

TEST(job_steps, one_at_a_time_the_steps_run_in_the_order_they_were_added) {
    Journal started;
    Running running;
    JobSteps steps(1);
    const auto step = [&](int number) {
        // Each notes that it started, then stays for a while in which a step wrongly beside it
        // would start too; the outcome counts, the wait does not decide it.
        return [&, number] {
            started.note(number);
            running.enter();
            running.more_than(1, COMPANY_CHANCE);
            running.leave();
            return true;
        };
    };
    const JobSteps::Id first = steps.add(step(0));
    // Neither needs anything, but each waits its turn, the service step too.
    steps.add(step(1), {}, JobSteps::Kind::Service);
    steps.add(step(2));
    const JobSteps::Id second = steps.add(step(3), {first});
    steps.add(step(4), {second});
    EXPECT_TRUE(steps.run());
    EXPECT_EQ(started.order(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(running.most(), 1);
}

TEST(job_steps, tool_steps_run_side_by_side_up_to_the_limit_and_service_steps_beside_them) {
    Running tools_running;
    Meeting three(3);
    Gate release;
    bool third_started = true;
    JobSteps steps(2);
    // Every tool step holds its place until the service step lets them go; the two first meet
    // it on the way.
    const auto tools = [&](bool meet) {
        return [&, meet] {
            tools_running.enter();
            const bool met = !meet || three.arrive();
            const bool released = release.wait();
            tools_running.leave();
            return met && released;
        };
    };
    // The service step, on the caller's thread, meets two tool steps at once, which it could
    // not if it took one of their places; while they hold their places no third tool step may
    // start, and it gives one the chance before it lets them go.
    steps.add(
        [&] {
            const bool met = three.arrive();
            third_started = tools_running.more_than(2, COMPANY_CHANCE);
            release.open();
            return met;
        },
        {}, JobSteps::Kind::Service);
    steps.add(tools(true));
    steps.add(tools(true));
    for (int i = 0; i < 4; ++i) steps.add(tools(false));
    EXPECT_TRUE(steps.run());
    EXPECT_FALSE(third_started);
    EXPECT_EQ(tools_running.most(), 2);
}

TEST(job_steps, lines_and_progress_come_in_the_order_the_steps_were_added) {
    std::atomic<bool> later_done = false;
    std::vector<Step> reported;
    CoutCapture log;
    {
        JobSteps steps(2, [&reported](const Progress& p) { reported.push_back(p.step); });
        const std::thread::id caller = std::this_thread::get_id();
        steps.add(
            [&](const ProgressSink& report) {
                // Waits until the step after it has told everything and ended.
                while (!later_done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                report({.step = Step::Voice});
                write_progress(QStringLiteral("първа стъпка"));
                return std::this_thread::get_id() == caller;
            },
            {}, JobSteps::Kind::Service);
        steps.add([&](const ProgressSink& report) {
            report({.step = Step::Photo});
            report({.step = Step::Slide});
            write_progress(QStringLiteral("втора стъпка"));
            later_done = true;
            return std::this_thread::get_id() != caller;
        });
        steps.add([] {
            write_progress(QStringLiteral("трета стъпка"));
            return true;
        });
        EXPECT_TRUE(steps.run());
    }
    EXPECT_EQ(log.text(), "първа стъпка\nвтора стъпка\nтрета стъпка\n");
    // A step that had ended before its turn tells only where it ended.
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.front(), Step::Voice);
    EXPECT_EQ(reported.back(), Step::Slide);
    EXPECT_EQ(std::count(reported.begin(), reported.end(), Step::Photo), 0);
}

TEST(job_steps, the_first_failure_stops_the_others_and_tells_only_what_came_before_it) {
    QTemporaryDir folder;
    CoutCapture log;
    std::atomic<bool> later_ran = false;
    std::vector<ToolRun> ended;
    set_tool_observer([&ended](const ToolRun& run) { ended.push_back(run); });
    JobSteps steps(3);
    // The tool leaves a mark as it starts; the failure comes once it runs.
    const QString started = folder.filePath(QStringLiteral("started"));
    steps.add(
        [&] {
            write_progress(QStringLiteral("преди"));
            // Ended when the job stops, which its run then reports as no success.
            const bool slept = run({"sh", "-c", "touch started; exec sleep 30"}, folder.path());
            write_progress(QStringLiteral("след"));
            return slept;
        },
        {}, JobSteps::Kind::Service);
    const JobSteps::Id failing = steps.add([&started] {
        const auto waited_since = std::chrono::steady_clock::now();
        while (!QFile::exists(started) &&
               std::chrono::steady_clock::now() - waited_since < std::chrono::seconds(20))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        write_progress(QStringLiteral("провал"));
        return false;
    });
    steps.add([] {
        write_progress(QStringLiteral("встрани"));
        return true;
    });
    steps.add([&] { return later_ran = true; }, {failing});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(steps.run());
    set_tool_observer({});
    EXPECT_EQ(log.text(), "преди\nпровал\n");
    EXPECT_FALSE(later_ran);
    ASSERT_TRUE(QFile::exists(started)) << "the tool never started";
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_LT(ended[0].finished - start, std::chrono::seconds(20)) << "the tool was not ended";
}

TEST(job_steps, what_a_failing_step_throws_comes_out_of_run_after_the_others_end) {
    Gate other_started;
    Gate thrown;
    Gate run_returned;
    Gate other_done;
    std::atomic<bool> other_ended = false;
    std::atomic<bool> outlived_run = false;
    {
        JobSteps steps(2);
        // The other step is running when the failing one throws, and stays a while after it: a
        // run() that came back without waiting for it would open `run_returned` meanwhile.
        steps.add([&] {
            other_started.open();
            const bool failure_came = thrown.wait();
            outlived_run = run_returned.wait(COMPANY_CHANCE);
            other_ended = true;
            other_done.open();
            return failure_came;
        });
        steps.add([&]() -> bool {
            EXPECT_TRUE(other_started.wait());
            thrown.open();
            throw std::runtime_error("не може да се запише");
        });
        try {
            steps.run();
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "не може да се запише");
        }
        EXPECT_TRUE(other_ended);
        run_returned.open();
        // The step must not outlive the steps it belongs to, even when run() is wrong.
        ASSERT_TRUE(other_done.wait());
    }
    EXPECT_FALSE(outlived_run);
}

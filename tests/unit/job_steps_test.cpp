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

// Records the order in which steps ended, from any thread.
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

}  // namespace

TEST(job_steps, one_at_a_time_the_steps_run_in_the_order_they_were_added) {
    Journal journal;
    JobSteps steps(1);
    const auto step = [&journal](int number) {
        // The earlier a step, the longer it takes: any two side by side would end out of order.
        return [&journal, number] {
            std::this_thread::sleep_for(std::chrono::milliseconds(10 * (5 - number)));
            journal.note(number);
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
    EXPECT_EQ(journal.order(), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(job_steps, tool_steps_run_side_by_side_up_to_the_limit_and_service_steps_beside_them) {
    std::atomic<int> tools_running = 0;
    std::atomic<int> most_tools = 0;
    Meeting three(3);
    JobSteps steps(2);
    const auto tools = [&](bool meet) {
        return [&, meet] {
            const int running = ++tools_running;
            most_tools = std::max(most_tools.load(), running);
            const bool met = !meet || three.arrive();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            --tools_running;
            return met;
        };
    };
    // The service step, on the caller's thread, meets two tool steps at once, which it could
    // not if it took one of their places.
    steps.add([&] { return three.arrive(); }, {}, JobSteps::Kind::Service);
    steps.add(tools(true));
    steps.add(tools(true));
    for (int i = 0; i < 4; ++i) steps.add(tools(false));
    EXPECT_TRUE(steps.run());
    EXPECT_EQ(most_tools, 2);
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
    std::atomic<bool> other_ended = false;
    JobSteps steps(2);
    steps.add([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        other_ended = true;
        return true;
    });
    steps.add([]() -> bool { throw std::runtime_error("не може да се запише"); });
    try {
        steps.run();
        FAIL() << "nothing thrown";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "не може да се запише");
    }
    EXPECT_TRUE(other_ended);
}

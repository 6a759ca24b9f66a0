#include "util/progress.h"

#include "render/job_steps.h"
#include "support/test_support.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <thread>
#include <vector>

using namespace ad_pipeline;

namespace {

struct Point {
    Step step;
    int index;
    double fraction;
};

// Every step of a job with `lines` lines and `photos` photos in the order the driver runs them, at
// its start, half way and at its end.
std::vector<Point> walk(int lines, int photos, bool music, bool single_pass) {
    std::vector<Point> points;
    const auto item = [&points](Step step, int index) {
        for (const double fraction : {0.0, 0.5, 1.0}) points.push_back({step, index, fraction});
    };
    for (int i = 1; i <= lines; ++i) item(Step::Voice, i);
    // A single pass makes the composites only; its final run zooms them.
    for (int i = 1; i <= photos; ++i) {
        item(Step::Photo, i);
        if (!single_pass) item(Step::Slide, i);
    }
    if (music) item(Step::Music, 1);
    item(Step::Final, 1);
    return points;
}

}  // namespace

TEST(progress, the_whole_jobs_share_only_grows_from_nothing_to_all) {
    struct Case {
        int lines;
        int photos;
        bool music;
        bool single_pass;
    };
    for (const Case c :
         {Case{5, 3, true, false}, Case{2, 1, false, false}, Case{3, 5, true, false},
          Case{7, 2, false, false}, Case{5, 3, true, true}, Case{2, 1, false, true}}) {
        SCOPED_TRACE(testing::Message() << c.lines << " lines, " << c.photos << " photos, music "
                                        << c.music << ", single pass " << c.single_pass);
        const ProgressPlan plan(c.lines, c.photos, c.music, c.single_pass);
        double before = 0.0;
        for (const Point& point : walk(c.lines, c.photos, c.music, c.single_pass)) {
            const Progress progress = plan.at(point.step, point.index, point.fraction);
            EXPECT_EQ(progress.index, point.index);
            EXPECT_EQ(progress.count, point.step == Step::Voice ? c.lines
                                      : point.step == Step::Photo || point.step == Step::Slide
                                          ? c.photos
                                          : 1);
            EXPECT_EQ(progress.fraction, point.fraction);
            // Every item costs something, except the music bed when there is none.
            if (point.fraction > 0.0 && point.step != Step::Music)
                EXPECT_GT(progress.overall, before);
            else
                EXPECT_GE(progress.overall, before);
            before = progress.overall;
        }
        EXPECT_EQ(plan.at(Step::Voice, 1).overall, 0.0);
        EXPECT_DOUBLE_EQ(before, 1.0);
    }
}

TEST(progress, shares_follow_the_benchmarks_reference_advert) {
    // Five lines, three photos and music took 33.8 s, of which the final run 11.7 s and the
    // slides 14.2 s.
    const ProgressPlan plan(5, 3, true);
    EXPECT_NEAR(1.0 - plan.at(Step::Final, 1).overall, 11.68 / 33.84, 0.01);
    EXPECT_NEAR(plan.at(Step::Photo, 1).overall, 3.04 / 33.84, 0.01);
    // Without music the rest keeps its proportions.
    const ProgressPlan quiet(5, 3, false);
    EXPECT_NEAR(1.0 - quiet.at(Step::Final, 1).overall, 11.68 / (33.84 - 1.46), 0.01);
    // A single pass makes the voice track, the composites and the bed in a run each (0.33 s with
    // the speech, 1.72 s, 0.24 s), then takes the final run's time.
    const ProgressPlan single(5, 3, true, true);
    EXPECT_NEAR(1.0 - single.at(Step::Final, 1).overall, 11.68 / (11.68 + 0.33 + 1.72 + 0.24),
                0.01);
    EXPECT_NEAR(single.at(Step::Photo, 1).overall, 0.33 / (11.68 + 0.33 + 1.72 + 0.24), 0.01);
}

TEST(progress, fractions_outside_nothing_to_all_are_clamped) {
    const ProgressPlan plan(3, 2, false);
    EXPECT_EQ(plan.at(Step::Final, 1, 1.7).fraction, 1.0);
    EXPECT_EQ(plan.at(Step::Final, 1, 1.7).overall, 1.0);
    EXPECT_EQ(plan.at(Step::Slide, 2, -0.1).fraction, 0.0);
    EXPECT_EQ(plan.at(Step::Slide, 2, std::nan("")).fraction, 0.0);
    EXPECT_EQ(plan.at(Step::Slide, 2, std::nan("")).overall, plan.at(Step::Slide, 2).overall);
}

TEST(progress, reports_reach_their_jobs_sink_only_and_one_at_a_time) {
    JobSteps unheard(1);  // nobody listens: nothing happens
    unheard.add([](const ProgressSink& report) {
        report({});
        return true;
    });
    EXPECT_TRUE(unheard.run());

    // Two jobs at once, each with a sink of its own: neither hears the other.
    std::vector<Step> first;
    std::vector<Step> second;
    JobSteps first_job(1, [&first](const Progress& p) { first.push_back(p.step); });
    JobSteps second_job(1, [&second](const Progress& p) { second.push_back(p.step); });
    first_job.add([](const ProgressSink& report) {
        report({.step = Step::Voice});
        report({.step = Step::Final});
        return true;
    });
    second_job.add([](const ProgressSink& report) {
        report({.step = Step::Slide});
        return true;
    });
    std::thread beside([&second_job] { EXPECT_TRUE(second_job.run()); });
    EXPECT_TRUE(first_job.run());
    beside.join();
    EXPECT_EQ(first, (std::vector<Step>{Step::Voice, Step::Final}));
    EXPECT_EQ(second, (std::vector<Step>{Step::Slide}));

    // Steps that report from several threads at once never meet inside the sink.
    std::atomic<int> inside = 0;
    std::atomic<int> most_inside = 0;
    int calls = 0;  // unguarded on purpose: the sink's calls must not overlap
    JobSteps steps(4, [&](const Progress&) {
        most_inside = std::max(most_inside.load(), ++inside);
        ++calls;
        --inside;
    });
    for (int t = 0; t < 4; ++t)
        steps.add([](const ProgressSink& report) {
            for (int i = 0; i < 2000; ++i) report({});
            return true;
        });
    EXPECT_TRUE(steps.run());
    EXPECT_EQ(most_inside, 1);
    // The first step tells every report as it comes; a later one, only the last it held before its
    // turn, then every report as it comes.
    EXPECT_GE(calls, 2000 + 3);
    EXPECT_LE(calls, 8000);
}

TEST(progress, a_jobs_lines_reach_its_sink_from_every_step_in_order_and_nothing_else_does) {
    const test_support::CoutCapture out;
    QStringList told;
    bool ok = true;
    {
        const ThreadLineSink sink([&told](const QString& line) { told << line; });
        write_progress(QStringLiteral("начало"));
        {
            const ThreadLineSink nobody({});  // leaves the lines where they went
            write_progress(QStringLiteral("без слушател"));
        }
        // Two steps side by side, each on a thread of its own, then one after them that fails and
        // tells why.
        JobSteps steps(2);
        std::vector<JobSteps::Id> both;
        for (const char* line : {"първа", "втора"})
            both.push_back(steps.add([line] {
                write_progress(QString::fromUtf8(line));
                return true;
            }));
        steps.add(
            [] {
                write_progress(QStringLiteral("провал"));
                return false;
            },
            both);
        ok = steps.run();
        write_progress(QStringLiteral("край"));
    }
    write_progress(QStringLiteral("след задачата"));
    write_problem(QStringLiteral("грешка след задачата"));
    EXPECT_FALSE(ok);
    EXPECT_EQ(told, QStringList({"начало", "без слушател", "първа", "втора", "провал", "край"}));
    EXPECT_EQ(out.text(), "след задачата\nгрешка след задачата\n");
}

TEST(progress, problem_lines_keep_their_kind_through_a_jobs_steps) {
    QStringList progress;
    QStringList problems;
    bool ok = true;
    {
        const ThreadLineSink sink([&progress](const QString& line) { progress << line; },
                                  [&problems](const QString& line) { problems << line; });
        // The second step's lines are held until the first ends; they keep their kind meanwhile.
        JobSteps steps(2);
        const JobSteps::Id first = steps.add([] {
            write_progress(QStringLiteral("първа"));
            return true;
        });
        const JobSteps::Id second = steps.add([] {
            write_progress(QStringLiteral("втора"));
            write_problem(QStringLiteral("предупреждение"));
            return true;
        });
        steps.add(
            [] {
                write_problem(QStringLiteral("провал"));
                return false;
            },
            {first, second});
        ok = steps.run();
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(progress, QStringList({"първа", "втора"}));
    EXPECT_EQ(problems, QStringList({"предупреждение", "провал"}));

    // With no sink of their own, problem lines go with the rest.
    QStringList all;
    {
        const ThreadLineSink sink([&all](const QString& line) { all << line; });
        write_problem(QStringLiteral("грешка"));
        write_progress(QStringLiteral("ход"));
    }
    EXPECT_EQ(all, QStringList({"грешка", "ход"}));
}

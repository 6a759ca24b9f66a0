/*
 * Runs the reference advert through the engine once per call and turns what it sees of every
 * finished tool into one `Round`; the rest of the code prints lists of rounds as tables and
 * medians. `render_round` listens through the engine's tool observer, collects a `Child` per tool
 * and hands the list to `attribute`, which names the steps and the stretches between them. The
 * printing functions only read finished rounds, so they can run at any time afterwards. Renders
 * must follow one another, because the observer and the process's CPU and children's accounts are
 * shared by the whole process.
 */
#include "round.h"

#include "reference.h"
#include "render/render.h"
#include "usage.h"
#include "util/progress.h"
#include "util/settings.h"
#include "util/tools.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <exception>
#include <sstream>
#include <vector>

namespace lumerio::bench {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Pads to eight characters but never cuts, so a longer value pushes the rest of its row to the
// right.
QString cell(double value, int decimals = 2) {
    return QString::number(value, 'f', decimals).rightJustified(8);
}

// The first round decides the rows, their order and the count `n`, so `rounds` must hold at least
// one round, and a step that appears only in a later round gets no row.
void print_steps(const QList<Round>& rounds) {
    QString head =
        QStringLiteral("%1 %2").arg(QStringLiteral("step"), -22).arg(QStringLiteral("n"), 3);
    // Each heading is 16 wide to span two cells of eight, wall and CPU. The median heading takes 2
    // + 17 characters, the same as the three spaces and two cells printed under it.
    for (qsizetype r = 1; r <= rounds.size(); ++r)
        head += QStringLiteral("  %1").arg(QStringLiteral("r%1 wall/cpu").arg(r), 16);
    head += QStringLiteral("  %1").arg(QStringLiteral("median wall/cpu"), 17);
    print(head);
    for (const Step& first : rounds.first().steps) {
        std::vector<double> walls;
        std::vector<double> cpus;
        QString line = QStringLiteral("%1 %2").arg(first.name, -22).arg(first.count, 3);
        for (const Round& round : rounds) {
            const auto found =
                std::find_if(round.steps.begin(), round.steps.end(),
                             [&first](const Step& s) { return s.name == first.name; });
            // A round without this step enters the medians as zero and isn't skipped, so the
            // columns stay aligned.
            const Step step = found == round.steps.end() ? Step{} : *found;
            walls.push_back(step.wall);
            cpus.push_back(step.cpu);
            line += QStringLiteral("  ") + cell(step.wall) + cell(step.cpu);
        }
        line += QStringLiteral("   ") + cell(median(walls)) + cell(median(cpus));
        print(line);
    }
}

// `value` is a plain function pointer, so the lambdas passed here can't capture anything. The name
// column of 38 has to match the heading in `print_totals`.
void print_figure(const QString& name, const QList<Round>& rounds, double (*value)(const Round&),
                  int decimals = 2) {
    std::vector<double> values;
    QString line = QStringLiteral("%1").arg(name, -38);
    for (const Round& round : rounds) {
        values.push_back(value(round));
        line += cell(value(round), decimals);
    }
    print(line + QStringLiteral("   ") + cell(median(values), decimals));
}

// The whole render's figures. When its tools overlapped, their wall times do not add up to the
// render's, so the engine's own share is left out.
void print_totals(const QList<Round>& rounds, bool tools_overlap) {
    QString head = QStringLiteral("%1").arg(QStringLiteral("figure"), -38);
    for (qsizetype r = 1; r <= rounds.size(); ++r)
        head += QStringLiteral("r%1").arg(r).rightJustified(8);
    print(head + QStringLiteral("   ") + QStringLiteral("median").rightJustified(8));
    print_figure(QStringLiteral("total wall, s"), rounds, [](const Round& r) { return r.total; });
    print_figure(QStringLiteral("engine process CPU, s"), rounds,
                 [](const Round& r) { return r.engine_cpu; });
    print_figure(QStringLiteral("children CPU sum, s"), rounds,
                 [](const Round& r) { return r.children_cpu; });
    if (!tools_overlap) {
        print_figure(QStringLiteral("children wall sum, s"), rounds,
                     [](const Round& r) { return r.children_wall; });
        // With a total of 10 s and tools taking 9.6 s, this prints 0.400 and the percentage below
        // prints 4.00. Each row takes its own median, so the median column need not add up the way
        // a single round's does.
        print_figure(
            QStringLiteral("engine overhead (total - children), s"), rounds,
            [](const Round& r) { return r.total - r.children_wall; }, 3);
        // The speech stretches lie between tools, so their time is already inside the overhead
        // above.
        print_figure(
            QStringLiteral("  of it speech exchange, s"), rounds,
            [](const Round& r) { return r.speech; }, 3);
        print_figure(QStringLiteral("  overhead / total, %"), rounds,
                     [](const Round& r) { return 100 * (r.total - r.children_wall) / r.total; });
    }
    print_figure(QStringLiteral("video length, s"), rounds, [](const Round& r) { return r.video; });
    // A round whose video length isn't positive shows 0, which avoids the division.
    print_figure(QStringLiteral("render time / video length"), rounds,
                 [](const Round& r) { return r.video > 0 ? r.total / r.video : 0.0; });
    print_figure(
        QStringLiteral("engine process peak RSS, MiB"), rounds,
        [](const Round& r) { return r.self_peak_kib / 1024.0; }, 1);
    // This peak covers every child up to the end of that round, so it can't fall from one round to
    // the next.
    print_figure(
        QStringLiteral("largest child peak RSS so far, MiB"), rounds,
        [](const Round& r) { return r.children_peak_kib / 1024.0; }, 1);
}

}  // namespace

Round render_round(int number, const QStringList& photos, ad_pipeline::RenderOptions options,
                   LargestChild& largest, const QString& keep, const Sound& sound) {
    ad_pipeline::Advert advert = REFERENCE().advert;
    advert.images = photos;
    if (!sound.music_file.isEmpty()) {
        advert.music = false;
        advert.music_file = sound.music_file;
    }
    advert.loudness = sound.loudness;
    // Round 2 step by step with four encodes and a sound named "file" gives "bench_2_steps_4_",
    // the format's name, then "_file". The job folder and the video are both found by this key.
    const QString key =
        QStringLiteral("bench_%1_%2_%3_%4%5")
            .arg(number)
            .arg(options.single_pass ? QStringLiteral("single") : QStringLiteral("steps"))
            .arg(options.max_encodes)
            .arg(options.format.name,
                 sound.name.isEmpty() ? QString() : QLatin1Char('_') + sound.name);
    options.work_key = key;
    options.keep_work = !keep.isEmpty();
    const QString out = QDir(ad_pipeline::WORK_ROOT()).filePath(key + QStringLiteral(".mp4"));
    QList<Child> children;
    QStringList last_tool;
    Round round;
    // Tool times are offsets from this moment, and `attribute` counts its first stretch from zero.
    const auto start = Clock::now();
    const double cpu_start = process_cpu_seconds();
    // The starting reading keeps children of earlier renders out of the first tool's share.
    ChildrenUsage account = children_usage();
    // The engine calls this right after each child ends and is reaped, one call at a time. With
    // one step at a time nothing else starts a process meanwhile, so what the children's account
    // gained since the last call is this child's alone; side by side only their sum holds.
    ad_pipeline::set_tool_observer([&](const ad_pipeline::ToolRun& run) {
        // `account` moves on to the new reading while `before` keeps the old one: from 12.0 to
        // 12.7 s, this child used 0.7 s.
        const ChildrenUsage before = std::exchange(account, children_usage());
        const Kind kind = classify(run.cmd);
        last_tool = run.cmd;
        // `engine_cpu` is the running sum since the start, not this tool's share; `attribute`
        // takes the differences.
        children << Child{.kind = kind,
                          .started = seconds_between(start, run.started),
                          .finished = seconds_between(start, run.finished),
                          .cpu = account.cpu_seconds - before.cpu_seconds,
                          .engine_cpu = process_cpu_seconds() - cpu_start};
        // The largest child so far grows only by a child larger than all before it: this one.
        if (account.peak_kib > largest.kib)
            largest = {account.peak_kib,
                       QStringLiteral("%1, round %2").arg(kind_name(kind)).arg(number)};
    });
    std::ostringstream log;
    // An exception only leaves `ok` false and its text in the log, so the observer is still
    // cleared and the files are still removed.
    try {
        const ad_pipeline::ThreadLineSink quiet(
            [&log](const QString& line) { log << line.toStdString() << '\n'; });
        round.ok = ad_pipeline::render_ad(advert, out, options);
    } catch (const std::exception& error) {
        log << "exception: " << error.what() << '\n';
    }
    // Both are read before the probing and tidying below, which therefore don't count towards the
    // render.
    round.total = seconds_between(start, Clock::now());
    round.engine_cpu = process_cpu_seconds() - cpu_start;
    // The observer refers to this function's local variables, so it must be gone before they are.
    ad_pipeline::set_tool_observer({});
    round.log = QString::fromStdString(log.str());
    round.steps = attribute(children, round.total, round.engine_cpu);
    for (const Child& child : children) {
        // Overlapping tools count in full: two that both run from 0 to 5 s add 10 s.
        round.children_wall += child.finished - child.started;
        round.children_cpu += child.cpu;
    }
    // Relies on the names `attribute` gives. It makes one such step per padding run, so a round
    // without any keeps a speech time of 0.
    for (const Step& step : round.steps)
        if (step.name.startsWith(QStringLiteral("speech line"))) round.speech += step.wall;
    // Needs the video still at `out`, before it is moved or deleted.
    round.video = ad_pipeline::get_duration(out);
    round.self_peak_kib = peak_kib();
    round.children_peak_kib = children_usage().peak_kib;
    const QString job = QDir(ad_pipeline::WORK_ROOT()).filePath(QStringLiteral("_work_") + key);
    if (!keep.isEmpty()) {
        round.kept_job = QDir(keep).filePath(key);
        // A rename doesn't replace an existing folder, so an earlier one with the same key goes
        // first. The job folder moves before the video, which is then put inside it.
        QDir(round.kept_job).removeRecursively();
        QFile::rename(job, round.kept_job);
        QFile::rename(out, QDir(round.kept_job).filePath(QStringLiteral("video.mp4")));
    }
    QDir(job).removeRecursively();
    QFile::remove(out);
    if (!children.isEmpty()) round.last_tool = last_tool;
    return round;
}

void print_rounds(const QString& title, const QList<Round>& rounds, bool tools_overlap) {
    print(QString());
    if (tools_overlap) {
        print(title + QStringLiteral(" (tools overlap, so only the whole render's figures):"));
    } else {
        print(title + QStringLiteral(
                          ". Steps (seconds; n = runs per round; cpu of a tool is its own, cpu of "
                          "an engine stretch is the engine process's):"));
        print_steps(rounds);
        print(QString());
    }
    print_totals(rounds, tools_overlap);
}

// A ratio below 1 means `ways` needed less: 6.00 s / 8.00 s = 0.75. The title counts the rounds of
// `ways` only.
void print_comparison(const QString& title, const QList<Round>& ways, const QList<Round>& base) {
    const auto median_of = [](const QList<Round>& rounds, double (*value)(const Round&)) {
        std::vector<double> values;
        for (const Round& round : rounds) values.push_back(value(round));
        return median(values);
    };
    const auto wall = [](const Round& r) { return r.total; };
    const auto cpu = [](const Round& r) { return r.children_cpu + r.engine_cpu; };
    print(QString());
    print(QStringLiteral("%1, medians of %2 rounds:").arg(title).arg(ways.size()));
    // The plus signs turn the two lambdas, each of its own type, into the same function pointer
    // type, which the list needs.
    for (const auto& [name, value] :
         {std::pair{QStringLiteral("wall"), +wall}, std::pair{QStringLiteral("CPU"), +cpu}}) {
        const double way = median_of(ways, value);
        const double other = median_of(base, value);
        print(QStringLiteral("  %1 %2 s / %3 s = %4")
                  .arg(name, -5)
                  .arg(way, 0, 'f', 2)
                  .arg(other, 0, 'f', 2)
                  .arg(other > 0 ? way / other : 0.0, 0, 'f', 2));
    }
}

std::pair<double, double> wall_and_cpu_medians(const QList<Round>& rounds) {
    std::vector<double> walls;
    std::vector<double> cpus;
    for (const Round& round : rounds) {
        walls.push_back(round.total);
        // Added per round before the median is taken: tools 1, 2, 3 and engine 5, 1, 3 give sums
        // 6, 3, 6 and a median of 6, whereas the separate medians would add up to 5.
        cpus.push_back(round.children_cpu + round.engine_cpu);
    }
    return {median(walls), median(cpus)};
}

}  // namespace lumerio::bench

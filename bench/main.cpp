// lumerio-bench: where a render's time and memory go, and how the window bears a job. Renders the
// reference advert through the engine a few times, step by step one step at a time, step by step
// with the steps side by side, and in a single pass, against the local stand-in voice answering
// with the online service's delay, so that the network is not measured, and prints every step's
// figures per round and as medians; then the advert in every format and with each sound (levelled,
// with music from a file), a render with a cache against the same advert with one photo replaced,
// both ways against x264 alone encoding the single pass's frames, and the largest tool of each way
// for camera-sized photos.
#include "offline_voice.h"
#include "reference.h"
#include "render/render.h"
#include "speech_standin.h"
#include "steps.h"
#include "steps/loudness.h"
#include "usage.h"
#include "util/progress.h"
#include "util/settings.h"
#include "util/tools.h"
#include "window.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

using namespace lumerio::bench;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The largest child seen so far and what it was.
struct LargestChild {
    long kib = 0;
    QString what;
};

struct Round {
    bool ok = false;
    QString log;  // the engine's progress output, shown when the round failed
    QList<Step> steps;
    double total = 0.0;
    double engine_cpu = 0.0;  // of the whole process, every engine thread and the stand-in
    double children_wall = 0.0;
    double children_cpu = 0.0;
    double speech = 0.0;
    double video = 0.0;
    long self_peak_kib = 0;
    long children_peak_kib = 0;
    QString kept_job;       // the job folder with the video as "video.mp4", when kept
    QStringList last_tool;  // the last tool's arguments
};

// One way of rendering the advert.
struct Way {
    QString name;
    bool single_pass = false;
    int max_encodes = 1;
};

// Renders the reference advert with `photos` as `options` say, telling the largest tool so far;
// when `keep` is given, the job folder is kept there with the video in it, and the round tells
// where.
// What plays under the voice and how loud the advert is made; by default the reference advert's
// own (the synthesised bed, the sound as mixed).
struct Sound {
    QString name;  // empty for the reference advert's own
    QString music_file;
    std::optional<double> loudness;
};

Round render_round(int number, const QStringList& photos, ad_pipeline::RenderOptions options,
                   LargestChild& largest, const QString& keep = {}, const Sound& sound = {}) {
    ad_pipeline::Advert advert = REFERENCE().advert;
    advert.images = photos;
    if (!sound.music_file.isEmpty()) {
        advert.music = false;
        advert.music_file = sound.music_file;
    }
    advert.loudness = sound.loudness;
    const QString key =
        QStringLiteral("bench_%1_%2_%3_%4%5")
            .arg(number)
            .arg(options.single_pass ? QStringLiteral("single") : QStringLiteral("steps"))
            .arg(options.max_encodes)
            .arg(options.format.name,
                 sound.name.isEmpty() ? QString() : QLatin1Char('_') + sound.name);
    options.work_key = key;
    const QString out = QDir(ad_pipeline::WORK_ROOT()).filePath(key + QStringLiteral(".mp4"));
    QList<Child> children;
    QStringList last_tool;
    Round round;
    const auto start = Clock::now();
    const double cpu_start = process_cpu_seconds();
    ChildrenUsage account = children_usage();
    // The engine calls this right after each child ends and is reaped, one call at a time. With
    // one step at a time nothing else starts a process meanwhile, so what the children's account
    // gained since the last call is this child's alone; side by side only their sum holds.
    ad_pipeline::set_tool_observer([&](const ad_pipeline::ToolRun& run) {
        const ChildrenUsage before = std::exchange(account, children_usage());
        const Kind kind = classify(run.cmd);
        last_tool = run.cmd;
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
    try {
        const ad_pipeline::ThreadLineSink quiet(
            [&log](const QString& line) { log << line.toStdString() << '\n'; });
        round.ok = ad_pipeline::render_ad(advert, out, options);
    } catch (const std::exception& error) {
        log << "exception: " << error.what() << '\n';
    }
    round.total = seconds_between(start, Clock::now());
    round.engine_cpu = process_cpu_seconds() - cpu_start;
    ad_pipeline::set_tool_observer({});
    round.log = QString::fromStdString(log.str());
    round.steps = attribute(children, round.total, round.engine_cpu);
    for (const Child& child : children) {
        round.children_wall += child.finished - child.started;
        round.children_cpu += child.cpu;
    }
    for (const Step& step : round.steps)
        if (step.name.startsWith(QStringLiteral("speech line"))) round.speech += step.wall;
    round.video = ad_pipeline::get_duration(out);
    round.self_peak_kib = peak_kib();
    round.children_peak_kib = children_usage().peak_kib;
    const QString job = QDir(ad_pipeline::WORK_ROOT()).filePath(QStringLiteral("_work_") + key);
    if (!keep.isEmpty()) {
        round.kept_job = QDir(keep).filePath(key);
        QDir(round.kept_job).removeRecursively();
        QFile::rename(job, round.kept_job);
        QFile::rename(out, QDir(round.kept_job).filePath(QStringLiteral("video.mp4")));
    }
    QDir(job).removeRecursively();
    QFile::remove(out);
    if (!children.isEmpty()) round.last_tool = last_tool;
    return round;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void print(const QString& text) {
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString cell(double value, int decimals = 2) {
    return QString::number(value, 'f', decimals).rightJustified(8);
}

void print_steps(const QList<Round>& rounds) {
    QString head =
        QStringLiteral("%1 %2").arg(QStringLiteral("step"), -22).arg(QStringLiteral("n"), 3);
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
            const Step step = found == round.steps.end() ? Step{} : *found;
            walls.push_back(step.wall);
            cpus.push_back(step.cpu);
            line += QStringLiteral("  ") + cell(step.wall) + cell(step.cpu);
        }
        line += QStringLiteral("   ") + cell(median(walls)) + cell(median(cpus));
        print(line);
    }
}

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
        print_figure(
            QStringLiteral("engine overhead (total - children), s"), rounds,
            [](const Round& r) { return r.total - r.children_wall; }, 3);
        print_figure(
            QStringLiteral("  of it speech exchange, s"), rounds,
            [](const Round& r) { return r.speech; }, 3);
        print_figure(QStringLiteral("  overhead / total, %"), rounds,
                     [](const Round& r) { return 100 * (r.total - r.children_wall) / r.total; });
    }
    print_figure(QStringLiteral("video length, s"), rounds, [](const Round& r) { return r.video; });
    print_figure(QStringLiteral("render time / video length"), rounds,
                 [](const Round& r) { return r.video > 0 ? r.total / r.video : 0.0; });
    print_figure(
        QStringLiteral("engine process peak RSS, MiB"), rounds,
        [](const Round& r) { return r.self_peak_kib / 1024.0; }, 1);
    print_figure(
        QStringLiteral("largest child peak RSS so far, MiB"), rounds,
        [](const Round& r) { return r.children_peak_kib / 1024.0; }, 1);
}

// A way's figures: with one step at a time every step's own, else only the whole render's.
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

// The wall and CPU time (tools and engine process) of `ways` against `base`, as medians.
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

// The median wall time of `rounds`, and their median CPU time (tools and engine process).
std::pair<double, double> wall_and_cpu_medians(const QList<Round>& rounds) {
    std::vector<double> walls;
    std::vector<double> cpus;
    for (const Round& round : rounds) {
        walls.push_back(round.total);
        cpus.push_back(round.children_cpu + round.engine_cpu);
    }
    return {median(walls), median(cpus)};
}

// The reference advert's wall and CPU time (tools and engine process) in each format, as medians,
// and as a share of the first format's.
void print_formats(const std::vector<QList<Round>>& rounds_of) {
    const QList<ad_pipeline::Format>& formats = ad_pipeline::FORMATS();
    print(QString());
    print(QStringLiteral("Formats, step by step side by side (the default), medians of %1 rounds:")
              .arg(rounds_of.front().size()));
    print(QStringLiteral("  %1 %2 %3 %4 %5 %6")
              .arg(QStringLiteral("format"), -14)
              .arg(QStringLiteral("frame"), -10)
              .arg(QStringLiteral("wall, s"), 8)
              .arg(QStringLiteral("CPU, s"), 8)
              .arg(QStringLiteral("wall/std"), 9)
              .arg(QStringLiteral("CPU/std"), 8));
    const auto [standard_wall, standard_cpu] = wall_and_cpu_medians(rounds_of.front());
    for (std::size_t f = 0; f < rounds_of.size(); ++f) {
        const auto [wall, cpu] = wall_and_cpu_medians(rounds_of[f]);
        const QSize frame = formats.at(static_cast<qsizetype>(f)).frame;
        print(QStringLiteral("  %1 %2 %3 %4 %5 %6")
                  .arg(formats.at(static_cast<qsizetype>(f)).name, -14)
                  .arg(QStringLiteral("%1x%2").arg(frame.width()).arg(frame.height()), -10)
                  .arg(wall, 8, 'f', 2)
                  .arg(cpu, 8, 'f', 2)
                  .arg(wall / standard_wall, 9, 'f', 2)
                  .arg(cpu / standard_cpu, 8, 'f', 2));
    }
}

// The reference advert's wall and CPU time with each sound, as medians, and what each costs over
// the reference's own.
void print_sounds(const QList<Sound>& sounds, const std::vector<QList<Round>>& rounds_of) {
    print(QString());
    print(QStringLiteral("Sound, step by step side by side (the default), medians of %1 rounds:")
              .arg(rounds_of.front().size()));
    print(QStringLiteral("  %1 %2 %3 %4 %5")
              .arg(QStringLiteral("sound"), -30)
              .arg(QStringLiteral("wall, s"), 8)
              .arg(QStringLiteral("CPU, s"), 8)
              .arg(QStringLiteral("+wall, s"), 9)
              .arg(QStringLiteral("+CPU, s"), 8));
    const auto [reference_wall, reference_cpu] = wall_and_cpu_medians(rounds_of.front());
    for (std::size_t s = 0; s < rounds_of.size(); ++s) {
        const auto [wall, cpu] = wall_and_cpu_medians(rounds_of[s]);
        const QString name = sounds.at(static_cast<qsizetype>(s)).name;
        print(QStringLiteral("  %1 %2 %3 %4 %5")
                  .arg(name.isEmpty() ? QStringLiteral("bed (the reference)") : name, -30)
                  .arg(wall, 8, 'f', 2)
                  .arg(cpu, 8, 'f', 2)
                  .arg(wall - reference_wall, 9, 'f', 2)
                  .arg(cpu - reference_cpu, 8, 'f', 2));
    }
}

// Twenty seconds of two-note music, longer than the advert, so that it is cut, not looped.
QString make_music(const QString& dir) {
    if (!QDir().mkpath(dir)) throw std::runtime_error("cannot make the music folder");
    const QString path = QDir(dir).filePath(QStringLiteral("music.mp3"));
    if (!ad_pipeline::run({ad_pipeline::FFMPEG_BIN(), QStringLiteral("-v"), QStringLiteral("error"),
                           QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                           QStringLiteral("-i"), QStringLiteral("sine=frequency=330:duration=20"),
                           QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("sine=frequency=495:duration=20"),
                           QStringLiteral("-filter_complex"), QStringLiteral("amix=inputs=2"),
                           path}))
        throw std::runtime_error("cannot make the music");
    return path;
}

// One round of a second render: the reference advert with a cache of its own, then again with
// one photo replaced.
struct SecondRender {
    Round first;
    Round second;
    qsizetype first_requests = 0;
    qsizetype second_requests = 0;
};

void print_second_renders(const QList<SecondRender>& rounds) {
    print(QString());
    print(
        QStringLiteral("Second render with photo 2 replaced, against the first, the cache on, "
                       "side by side (goal: wall <= 0.7, no request for the unchanged lines):"));
    std::vector<double> firsts;
    std::vector<double> seconds;
    std::vector<double> ratios;
    for (qsizetype r = 0; r < rounds.size(); ++r) {
        const SecondRender& round = rounds[r];
        firsts.push_back(round.first.total);
        seconds.push_back(round.second.total);
        ratios.push_back(round.second.total / round.first.total);
        print(QStringLiteral("  round %1: first %2 s, %3 speech requests; second %4 s, %5 speech "
                             "requests; second / first %6")
                  .arg(r + 1)
                  .arg(round.first.total, 0, 'f', 2)
                  .arg(round.first_requests)
                  .arg(round.second.total, 0, 'f', 2)
                  .arg(round.second_requests)
                  .arg(ratios.back(), 0, 'f', 2));
    }
    print(QStringLiteral("  medians: first %1 s, second %2 s, second / first %3")
              .arg(median(firsts), 0, 'f', 2)
              .arg(median(seconds), 0, 'f', 2)
              .arg(median(ratios), 0, 'f', 2));
}

void print_window(const WindowFigures& window) {
    print(QStringLiteral("window job (offscreen, real engine, music on): %1 s, %2")
              .arg(window.wall_seconds, 0, 'f', 2)
              .arg(window.failure.isEmpty() ? QStringLiteral("finished")
                                            : QStringLiteral("FAILED: ") + window.failure));
    const auto largest = [](const std::vector<double>& values) {
        return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
    };
    print(QStringLiteral("  10 ms timer on the main thread: %1 ticks, median gap %2 ms, largest "
                         "gap %3 ms")
              .arg(window.tick_gaps.size())
              .arg(median(window.tick_gaps), 0, 'f', 1)
              .arg(largest(window.tick_gaps), 0, 'f', 1));
    const Stall& stall = window.stall;
    print(QStringLiteral("  largest gap at %1 s: main thread ran %2 ms of it and waited %3 ms "
                         "for a processor; gaps over 50 ms: %4")
              .arg(stall.at_seconds, 0, 'f', 2)
              .arg(stall.cpu_ms, 0, 'f', 1)
              .arg(stall.queued_ms, 0, 'f', 1)
              .arg(std::count_if(window.tick_gaps.begin(), window.tick_gaps.end(),
                                 [](double gap) { return gap > 50.0; })));
    print(QStringLiteral("  engine line -> log pane: %1 lines, median %2 ms, max %3 ms")
              .arg(window.log_delays.size())
              .arg(median(window.log_delays), 0, 'f', 1)
              .arg(largest(window.log_delays), 0, 'f', 1));
    print(
        QStringLiteral("  progress bar: its fill moved %1 times while FFmpeg encoded, median %2 ms "
                       "apart, largest %3 ms; the bar stayed the same for %4 ms at most")
            .arg(window.encode_moves.size())
            .arg(median(window.encode_moves), 0, 'f', 0)
            .arg(largest(window.encode_moves), 0, 'f', 0)
            .arg(window.bar_still_ms, 0, 'f', 0));
}

void print_preview(const PreviewFigures& preview) {
    const auto largest = [](const std::vector<double>& values) {
        return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
    };
    print(QStringLiteral("preview of a 4000x3000 photo (offscreen, real engine): %1")
              .arg(preview.failure.isEmpty() ? QStringLiteral("every change shown")
                                             : QStringLiteral("FAILED: ") + preview.failure));
    print(
        QStringLiteral("  last change -> new frame shown: %1 changes, median %2 ms, largest %3 ms "
                       "(the window waits 500 ms for the changes to pause)")
            .arg(preview.latencies.size())
            .arg(median(preview.latencies), 0, 'f', 0)
            .arg(largest(preview.latencies), 0, 'f', 0));
    print(
        QStringLiteral("  10 ms timer on the main thread meanwhile: median gap %1 ms, largest gap "
                       "%2 ms, gaps over 50 ms: %3")
            .arg(median(preview.tick_gaps), 0, 'f', 1)
            .arg(largest(preview.tick_gaps), 0, 'f', 1)
            .arg(std::count_if(preview.tick_gaps.begin(), preview.tick_gaps.end(),
                               [](double gap) { return gap > 50.0; })));
}

void print_offline_voice(const OfflineVoiceFigures& offline) {
    print(QStringLiteral("offline voice (eSpeak NG, in process): first line %1 ms (starts the "
                         "library); then %2 lines")
              .arg(offline.first_line_ms, 0, 'f', 1)
              .arg(offline.line_ms.size()));
    print(QStringLiteral("  per line median %1 ms wall, %2 ms CPU, for %3 s of speech "
                         "(%4 ms per second of speech)")
              .arg(median(offline.line_ms), 0, 'f', 1)
              .arg(median(offline.cpu_ms), 0, 'f', 1)
              .arg(median(offline.audio_s), 0, 'f', 2)
              .arg(median(offline.line_ms) / median(offline.audio_s), 0, 'f', 1));
}

// The machine's load when the benchmark starts, as a hint of how noisy the figures are.
QString load_average() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("unknown");
    return QString::fromLatin1(file.readLine()).section(QLatin1Char(' '), 0, 2);
}

int fail(const QString& message) {
    std::fputs(
        (QStringLiteral("lumerio-bench: ") + message + QLatin1Char('\n')).toUtf8().constData(),
        stderr);
    return 1;
}

const QString LARGEST_TOOL_LINE = QStringLiteral("largest tool: %1 KiB (%2)");

// Renders the reference advert once with `photos` and prints its largest tool in a line that
// measure_largest_tool reads.
int report_largest_tool(const QStringList& photos, const ad_pipeline::RenderOptions& options) {
    LargestChild largest{children_usage().peak_kib, QStringLiteral("setup (stand-in tones)")};
    const Round round = render_round(1, photos, options, largest);
    if (!round.ok) return fail(QStringLiteral("the render failed:\n%1").arg(round.log));
    print(LARGEST_TOOL_LINE.arg(largest.kib).arg(largest.what));
    return 0;
}

// The largest tool of one render of `photos`, in a fresh copy of this program: the OS keeps only
// the largest child of a process's whole life, so one process cannot tell two renders apart.
std::optional<LargestChild> measure_largest_tool(const QStringList& photos, bool single_pass) {
    QStringList args{QStringLiteral("--largest-tool"),
                     single_pass ? QStringLiteral("single-pass") : QStringLiteral("step-by-step")};
    for (const QString& photo : photos) args << QStringLiteral("--photo") << photo;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), args);
    child.waitForFinished(-1);
    static const QRegularExpression line(QStringLiteral("^largest tool: (\\d+) KiB \\((.*)\\)$"),
                                         QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match =
        line.match(QString::fromUtf8(child.readAllStandardOutput()));
    if (child.exitCode() != 0 || !match.hasMatch()) return std::nullopt;
    return LargestChild{match.captured(1).toLong(), match.captured(2)};
}

// The largest tool of each way for three and for five camera-sized photos.
bool print_memory(const QString& photo_dir) {
    print(QString());
    print(
        QStringLiteral("Largest tool of one render with music, each in a fresh process (MiB; goal: "
                       "single pass <= step by step):"));
    for (const int count : {3, 5}) {
        const QStringList photos = make_camera_photos(
            QDir(photo_dir).filePath(QStringLiteral("camera_%1").arg(count)), count);
        const std::optional<LargestChild> step = measure_largest_tool(photos, false);
        const std::optional<LargestChild> single = measure_largest_tool(photos, true);
        if (!step || !single) return false;
        print(
            QStringLiteral("  %1 photos 4000x3000: step by step %2 (%3), single pass %4 (%5), "
                           "ratio %6")
                .arg(count)
                .arg(step->kib / 1024.0, 0, 'f', 1)
                .arg(step->what)
                .arg(single->kib / 1024.0, 0, 'f', 1)
                .arg(single->what)
                .arg(static_cast<double>(single->kib) / static_cast<double>(step->kib), 0, 'f', 2));
    }
    return true;
}

bool same_bytes(const QString& path, const QString& other) {
    QFile a(path);
    QFile b(other);
    return a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && a.readAll() == b.readAll();
}

// What FFmpeg says of a video or two: the frames of its video stream, or the luma PSNR of one
// against another.
QString ffmpeg_says(const QStringList& args) {
    QProcess tool;
    tool.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-hide_banner")} + args);
    tool.waitForFinished(-1);
    return QString::fromUtf8(tool.readAllStandardError());
}

int video_frames(const QString& video) {
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                 QStringLiteral("v:0"), QStringLiteral("-count_packets"),
                 QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_packets"),
                 QStringLiteral("-of"), QStringLiteral("csv=p=0"), video});
    probe.waitForFinished(-1);
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed().toInt();
}

double luma_psnr(const QString& video, const QString& reference) {
    static const QRegularExpression figure(QStringLiteral("PSNR y:(\\S+)"));
    return figure
        .match(ffmpeg_says({QStringLiteral("-nostats"), QStringLiteral("-i"), video,
                            QStringLiteral("-i"), reference, QStringLiteral("-lavfi"),
                            QStringLiteral("[0:v][1:v]psnr"), QStringLiteral("-f"),
                            QStringLiteral("null"), QStringLiteral("-")}))
        .captured(1)
        .toDouble();
}

// x264 alone encoding `frames` (raw 8-bit 4:2:0 frames of the size `frame`) as the final run
// encodes, at the tools' priority: what no renderer of this picture can beat.
ChildRun encode_floor(QSize frame, const QString& frames, const QString& out) {
    const auto text = [](const QString& arg) { return arg.toStdString(); };
    return run_measured({"nice",
                         "-n",
                         "10",
                         text(ad_pipeline::FFMPEG_BIN()),
                         "-y",
                         "-f",
                         "rawvideo",
                         "-pixel_format",
                         "yuv420p",
                         "-video_size",
                         text(QStringLiteral("%1x%2").arg(frame.width()).arg(frame.height())),
                         "-framerate",
                         text(QString::number(ad_pipeline::FPS)),
                         "-i",
                         text(frames),
                         "-c:v",
                         "libx264",
                         "-preset",
                         "veryfast",
                         text(out)});
}

// Writes the frames the single pass's final run `cmd` (as it ran in `job`) hands its encoder, as
// raw 8-bit 4:2:0 frames to `frames`: the same run with the encode left out.
bool write_encoders_frames(const QStringList& cmd, const QString& job, const QString& frames) {
    const qsizetype encode = cmd.indexOf(QStringLiteral("-c:v"));
    const QString sound = cmd.value(encode - 1);  // after "-map": the voice, or the mix
    QStringList args = cmd.mid(1, encode - 3) +
                       QStringList{QStringLiteral("-f"), QStringLiteral("rawvideo"),
                                   QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), frames};
    if (sound.startsWith(QLatin1Char('[')))  // a filter's output must go somewhere
        args << QStringLiteral("-map") << sound << QStringLiteral("-f") << QStringLiteral("null")
             << QStringLiteral("-");
    QProcess tool;
    tool.setWorkingDirectory(job);
    tool.start(cmd.first(), args);
    return tool.waitForFinished(-1) && tool.exitCode() == 0;
}

// The reference advert with the stand-in voice answering at once, so that no speech service's
// answer is waited for: step by step and the single pass as users get them (steps side by side),
// and the floor encoding the very frames the single pass encodes, taking turns; then the single
// pass against both. False when a render failed.
bool print_floor(int round_count, const QStringList& photos,
                 const ad_pipeline::RenderOptions& options, LargestChild& largest,
                 const QString& dir) {
    QDir().mkpath(dir);
    const QString frames = QDir(dir).filePath(QStringLiteral("frames.yuv"));
    QList<Round> steps;
    QList<Round> singles;
    std::vector<ChildRun> floors;
    QStringList checks;
    print(QString());
    print(QStringLiteral("Against the encoder's floor, speech answered at once, load average %1:")
              .arg(load_average()));
    for (int number = 1; number <= round_count; ++number) {
        ad_pipeline::RenderOptions way = options;
        way.single_pass = false;
        const Round step = render_round(number, photos, way, largest, dir);
        way.single_pass = true;
        const Round single = render_round(number, photos, way, largest, dir);
        if (!step.ok || !single.ok) {
            print(QStringLiteral("round %1 failed:\n%2")
                      .arg(number)
                      .arg(step.ok ? single.log : step.log));
            return false;
        }
        // The floor encodes the very frames the single pass encodes, written once beforehand.
        if (number == 1 && !write_encoders_frames(single.last_tool, single.kept_job, frames)) {
            print(QStringLiteral("the single pass's frames could not be written"));
            return false;
        }
        const QString single_video = QDir(single.kept_job).filePath(QStringLiteral("video.mp4"));
        const QString step_video = QDir(step.kept_job).filePath(QStringLiteral("video.mp4"));
        const ChildRun floor = encode_floor(options.format.frame, frames,
                                            QDir(dir).filePath(QStringLiteral("floor.mp4")));
        if (!floor.ok) {
            print(QStringLiteral("the floor's encode failed"));
            return false;
        }
        steps << step;
        singles << single;
        floors.push_back(floor);
        checks << QStringLiteral(
                      "  round %1: frames single %2, step %3, floor %4; caption scripts %5; "
                      "PSNR single against step %6 dB")
                      .arg(number)
                      .arg(video_frames(single_video))
                      .arg(video_frames(step_video))
                      .arg(video_frames(QDir(dir).filePath(QStringLiteral("floor.mp4"))))
                      .arg(
                          same_bytes(QDir(single.kept_job).filePath(QStringLiteral("captions.ass")),
                                     QDir(step.kept_job).filePath(QStringLiteral("captions.ass")))
                              ? QStringLiteral("the same byte for byte")
                              : QStringLiteral("DIFFER"))
                      .arg(luma_psnr(single_video, step_video), 0, 'f', 2);
        QDir(step.kept_job).removeRecursively();
        if (number > 1) QDir(single.kept_job).removeRecursively();
        print(QStringLiteral("round %1: step by step %2 s, single pass %3 s, floor %4 s")
                  .arg(number)
                  .arg(step.total, 0, 'f', 2)
                  .arg(single.total, 0, 'f', 2)
                  .arg(floor.wall_seconds, 0, 'f', 2));
    }
    QFile::remove(frames);
    const auto median_of = [](const QList<Round>& rounds, double (*value)(const Round&)) {
        std::vector<double> values;
        for (const Round& round : rounds) values.push_back(value(round));
        return median(values);
    };
    const auto wall = [](const Round& r) { return r.total; };
    const auto cpu = [](const Round& r) { return r.children_cpu + r.engine_cpu; };
    std::vector<double> floor_walls;
    std::vector<double> floor_cpus;
    long floor_peak = 0;
    for (const ChildRun& floor : floors) {
        floor_walls.push_back(floor.wall_seconds);
        floor_cpus.push_back(floor.cpu_seconds);
        floor_peak = std::max(floor_peak, floor.peak_kib);
    }
    const double floor_wall = median(floor_walls);
    const double floor_cpu = median(floor_cpus);
    print(QStringLiteral("medians of %1 rounds (the floor's peak memory %2 MiB):")
              .arg(round_count)
              .arg(floor_peak / 1024.0, 0, 'f', 1));
    for (const auto& [name, rounds] : {std::pair{QStringLiteral("step by step"), &steps},
                                       std::pair{QStringLiteral("single pass"), &singles}}) {
        const double way_wall = median_of(*rounds, wall);
        const double way_cpu = median_of(*rounds, cpu);
        print(QStringLiteral("  %1 wall %2 s = %3 x floor (%4 s), CPU %5 s = %6 x floor (%7 s)")
                  .arg(name, -12)
                  .arg(way_wall, 0, 'f', 2)
                  .arg(way_wall / floor_wall, 0, 'f', 2)
                  .arg(floor_wall, 0, 'f', 2)
                  .arg(way_cpu, 0, 'f', 2)
                  .arg(way_cpu / floor_cpu, 0, 'f', 2)
                  .arg(floor_cpu, 0, 'f', 2));
    }
    print(QStringLiteral("  goals: single pass wall <= 1.15 x floor, CPU <= 1.2 x floor"));
    for (const QString& check : checks) print(check);
    print_rounds(QStringLiteral("Single pass, speech answered at once"), singles, true);
    QDir(dir).removeRecursively();
    return true;
}

// What the command line asks for.
struct BenchArgs {
    int rounds = 3;
    int speech_delay_ms = 600;
    bool window = true;
    bool formats = true;
    bool sound = true;
    bool memory = true;
    bool second_render = true;
    bool floor = true;
    std::optional<QString> largest_tool;  // the way to render once for its largest tool
    QStringList photos;                   // for the largest tool
};

// The arguments `app` was started with, or why they cannot be taken.
std::variant<BenchArgs, QString> parse_args(const QApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Renders the reference advert against the local stand-in voice and prints "
                       "where the time and memory go, then measures the window during a job."));
    parser.addHelpOption();
    const QCommandLineOption rounds_option(
        QStringLiteral("rounds"), QStringLiteral("Engine rounds (default 3; 0: only the window)."),
        QStringLiteral("N"), QStringLiteral("3"));
    const QCommandLineOption no_window(QStringLiteral("no-window"),
                                       QStringLiteral("Skip the window measurement."));
    const QCommandLineOption no_formats(
        QStringLiteral("no-formats"),
        QStringLiteral("Skip the reference advert in each format (as many rounds as --rounds)."));
    const QCommandLineOption no_memory(
        QStringLiteral("no-memory"),
        QStringLiteral("Skip the largest tool of each way for three and five camera photos."));
    const QCommandLineOption no_floor(
        QStringLiteral("no-floor"),
        QStringLiteral("Skip the renders with the offline voice against x264 alone encoding the "
                       "same frames."));
    const QCommandLineOption largest_tool(
        QStringLiteral("largest-tool"),
        QStringLiteral("Only render once with the --photo files, step-by-step or single-pass, and "
                       "print the largest tool (the benchmark runs itself so)."),
        QStringLiteral("WAY"));
    const QCommandLineOption speech_delay(
        QStringLiteral("speech-delay"),
        QStringLiteral("Milliseconds the stand-in voice takes before each answer (default 600, "
                       "about what the online service takes)."),
        QStringLiteral("MS"), QStringLiteral("600"));
    const QCommandLineOption no_second_render(
        QStringLiteral("no-second-render"),
        QStringLiteral("Skip the second render of the advert with one photo replaced."));
    const QCommandLineOption no_sound(
        QStringLiteral("no-sound"),
        QStringLiteral("Skip the reference advert levelled and with music from a file (as many "
                       "rounds as --rounds)."));
    const QCommandLineOption photo_option(QStringLiteral("photo"),
                                          QStringLiteral("A photo for --largest-tool."),
                                          QStringLiteral("PATH"));
    parser.addOptions({rounds_option, no_window, no_formats, no_sound, no_memory, no_second_render,
                       no_floor, largest_tool, speech_delay, photo_option});
    parser.process(app);
    BenchArgs args;
    bool valid = false;
    args.rounds = parser.value(rounds_option).toInt(&valid);
    if (!valid || args.rounds < 0) return QStringLiteral("--rounds needs a whole number >= 0");
    args.speech_delay_ms = parser.value(speech_delay).toInt(&valid);
    if (!valid || args.speech_delay_ms < 0)
        return QStringLiteral("--speech-delay needs a whole number >= 0");
    args.window = !parser.isSet(no_window);
    args.formats = !parser.isSet(no_formats);
    args.sound = !parser.isSet(no_sound);
    args.memory = !parser.isSet(no_memory);
    args.second_render = !parser.isSet(no_second_render);
    args.floor = !parser.isSet(no_floor);
    if (parser.isSet(largest_tool)) args.largest_tool = parser.value(largest_tool);
    args.photos = parser.values(photo_option);
    return args;
}

// What every measurement shares: the reference advert's photos in the temporary base folder, the
// options that reach the stand-in voice, and the largest child seen so far.
struct Bench {
    Bench(const BenchArgs& args, QString base, speech_standin::SpeechStandIn& voice)
        : args(args), base(std::move(base)), voice(voice) {}

    const BenchArgs& args;
    QString base;
    QStringList photos;
    QString other_photo;
    ad_pipeline::RenderOptions options;
    speech_standin::SpeechStandIn& voice;
    speech_standin::Knobs knobs;
    LargestChild largest;

    QString in_base(const QString& name) const { return QDir(base).filePath(name); }
};

// The ways take turns, so that a change in the machine's load meets them alike. The single pass
// runs one step at a time, so that its steps' figures are its own. Returns the exit status.
int measure_ways(Bench& bench) {
    const Way ways[] = {
        {QStringLiteral("step by step, one step at a time"), false, 1},
        {QStringLiteral("step by step, side by side"), false, ad_pipeline::default_max_encodes()},
        {QStringLiteral("single pass"), true, 1},
    };
    QList<Round> rounds_of[std::size(ways)];
    for (int number = 1; number <= bench.args.rounds; ++number) {
        QStringList totals;
        for (std::size_t w = 0; w < std::size(ways); ++w) {
            ad_pipeline::RenderOptions way = bench.options;
            way.single_pass = ways[w].single_pass;
            way.max_encodes = ways[w].max_encodes;
            const Round round = render_round(number, bench.photos, way, bench.largest);
            if (!round.ok)
                return fail(QStringLiteral("round %1 failed:\n%2").arg(number).arg(round.log));
            rounds_of[w] << round;
            totals << QStringLiteral("%1 %2 s").arg(ways[w].name).arg(round.total, 0, 'f', 2);
        }
        print(QStringLiteral("round %1: %2").arg(number).arg(totals.join(QStringLiteral(", "))));
    }
    const QList<Round>& one_at_a_time = rounds_of[0];
    const QList<Round>& side_by_side = rounds_of[1];
    const QList<Round>& single_pass = rounds_of[2];
    if (one_at_a_time.isEmpty()) return 0;
    print_rounds(QStringLiteral("Step by step, one step at a time"), one_at_a_time, false);
    print_rounds(
        QStringLiteral("Step by step, side by side, at most %1 at a time").arg(ways[1].max_encodes),
        side_by_side, true);
    print_rounds(QStringLiteral("Single pass"), single_pass, false);
    print(QStringLiteral("largest child of all rounds: %1 MiB (%2)")
              .arg(bench.largest.kib / 1024.0, 0, 'f', 1)
              .arg(bench.largest.what));
    print_comparison(QStringLiteral("Side by side against one step at a time (goal: wall <= "
                                    "0.75, CPU within 5 %)"),
                     side_by_side, one_at_a_time);
    print_comparison(QStringLiteral("Single pass against step by step, both one step at a "
                                    "time (goal <= 0.55)"),
                     single_pass, one_at_a_time);
    return 0;
}

// The formats take turns as the ways do, each made the program's default way. Returns the exit
// status.
int measure_formats(Bench& bench) {
    std::vector<QList<Round>> rounds_of_formats(ad_pipeline::FORMATS().size());
    for (int number = 1; number <= bench.args.rounds; ++number) {
        QStringList totals;
        for (std::size_t f = 0; f < rounds_of_formats.size(); ++f) {
            ad_pipeline::RenderOptions in_format = bench.options;
            in_format.format = ad_pipeline::FORMATS().at(static_cast<qsizetype>(f));
            const Round round = render_round(number, bench.photos, in_format, bench.largest);
            if (!round.ok)
                return fail(QStringLiteral("round %1 in %2 failed:\n%3")
                                .arg(number)
                                .arg(in_format.format.name, round.log));
            rounds_of_formats[f] << round;
            totals
                << QStringLiteral("%1 %2 s").arg(in_format.format.name).arg(round.total, 0, 'f', 2);
        }
        print(QStringLiteral("formats round %1: %2")
                  .arg(number)
                  .arg(totals.join(QStringLiteral(", "))));
    }
    print_formats(rounds_of_formats);
    return 0;
}

// The sounds take turns as the formats do: the levelling's two measuring runs, and the shop's
// music decoded, cut, faded and ducked under every line instead of the bed. Returns the exit
// status.
int measure_sounds(Bench& bench) {
    QString music;
    try {
        music = make_music(bench.in_base(QStringLiteral("music")));
    } catch (const std::exception& error) {
        return fail(QString::fromUtf8(error.what()));
    }
    const QList<Sound> sounds{
        {},
        {QStringLiteral("bed, levelled"), {}, ad_pipeline::PLATFORM_LOUDNESS},
        {QStringLiteral("own music, ducked"), music, std::nullopt},
        {QStringLiteral("own music, ducked, levelled"), music, ad_pipeline::PLATFORM_LOUDNESS},
    };
    std::vector<QList<Round>> rounds_of_sounds(static_cast<std::size_t>(sounds.size()));
    for (int number = 1; number <= bench.args.rounds; ++number) {
        QStringList totals;
        for (std::size_t s = 0; s < rounds_of_sounds.size(); ++s) {
            const Sound& sound = sounds.at(static_cast<qsizetype>(s));
            const Round round =
                render_round(number, bench.photos, bench.options, bench.largest, {}, sound);
            if (!round.ok)
                return fail(QStringLiteral("round %1 with %2 failed:\n%3")
                                .arg(number)
                                .arg(sound.name, round.log));
            rounds_of_sounds[s] << round;
            totals << QStringLiteral("%1 s").arg(round.total, 0, 'f', 2);
        }
        print(QStringLiteral("sound round %1: %2")
                  .arg(number)
                  .arg(totals.join(QStringLiteral(", "))));
    }
    print_sounds(sounds, rounds_of_sounds);
    return 0;
}

// Each round with a cache of its own, empty for the first render, then the advert with one photo
// replaced. Returns the exit status.
int measure_second_renders(Bench& bench) {
    QList<SecondRender> second_renders;
    QStringList changed = bench.photos;
    changed[1] = bench.other_photo;
    const auto requests = [&bench] { return bench.voice.counters().requests.size(); };
    for (int number = 1; number <= bench.args.rounds; ++number) {
        ad_pipeline::RenderOptions cached = bench.options;
        cached.cache.folder = bench.in_base(QStringLiteral("cache_%1").arg(number));
        SecondRender round;
        qsizetype before = requests();
        round.first = render_round(number, bench.photos, cached, bench.largest);
        round.first_requests = requests() - before;
        before = requests();
        round.second = render_round(number, changed, cached, bench.largest);
        round.second_requests = requests() - before;
        if (!round.first.ok || !round.second.ok)
            return fail(QStringLiteral("second render round %1 failed:\n%2%3")
                            .arg(number)
                            .arg(round.first.log, round.second.log));
        second_renders << round;
    }
    print_second_renders(second_renders);
    return 0;
}

// The renders as users get them against x264 alone, the stand-in voice answering at once. Returns
// the exit status.
int measure_floor(Bench& bench) {
    ad_pipeline::RenderOptions users = bench.options;
    users.max_encodes = ad_pipeline::default_max_encodes();
    speech_standin::Knobs at_once = bench.knobs;
    at_once.answer_delay_ms = 0;
    bench.voice.set_knobs(at_once);
    const bool ok = print_floor(bench.args.rounds, bench.photos, users, bench.largest,
                                bench.in_base(QStringLiteral("floor")));
    bench.voice.set_knobs(bench.knobs);
    return ok ? 0 : fail(QStringLiteral("a render against the floor failed"));
}

// The engine's measurements the arguments ask for, in order. Returns the exit status.
int measure_engine(Bench& bench) {
    using Measurement = int (*)(Bench&);
    const std::pair<bool, Measurement> measurements[] = {
        {true, measure_ways},
        {bench.args.formats, measure_formats},
        {bench.args.sound, measure_sounds},
        {bench.args.second_render, measure_second_renders},
        {bench.args.floor, measure_floor},
    };
    for (const auto& [wanted, measure] : measurements)
        if (wanted)
            if (const int status = measure(bench)) return status;
    print(QString());
    const OfflineVoiceFigures offline =
        measure_offline_voice(REFERENCE().advert, bench.base, std::max(bench.args.rounds, 3));
    if (!offline.failure.isEmpty())
        return fail(QStringLiteral("offline voice failed: ") + offline.failure);
    print_offline_voice(offline);
    return 0;
}

// The window bearing a job, and its preview.
void measure_window_and_preview(const Bench& bench) {
    print(QString());
    ad_pipeline::Advert advert = REFERENCE().advert;
    advert.images = bench.photos;
    print_window(measure_window(advert, bench.options.speech));
    print(QString());
    const QStringList camera = bench.photos.filter(QStringLiteral("4000x3000"));
    print_preview(measure_preview(camera.value(0, bench.photos.first()), 8));
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::variant<BenchArgs, QString> parsed = parse_args(app);
    if (const QString* why = std::get_if<QString>(&parsed)) return fail(*why);
    const BenchArgs& args = std::get<BenchArgs>(parsed);

    // Everything the engine writes goes into a temporary base folder, never the build tree, and
    // what the window remembers into the test settings, never the user's.
    QStandardPaths::setTestModeEnabled(true);
    const QTemporaryDir base;
    if (!base.isValid()) return fail(QStringLiteral("cannot make a temporary folder"));
    ad_pipeline::init_settings(base.path());

    speech_standin::SpeechStandIn voice;
    Bench bench(args, base.path(), voice);
    bench.knobs.durations = REFERENCE().spoken_seconds;
    bench.knobs.answer_delay_ms = args.speech_delay_ms;
    voice.set_knobs(bench.knobs);
    if (!voice.start()) return fail(QStringLiteral("cannot start the stand-in voice"));
    bench.options.speech.online.base_url = voice.url();
    // The stand-in makes its tones with FFmpeg on first use; that is not the engine's time.
    for (const QString& line : REFERENCE().spoken_seconds.keys())
        speech_standin::tone_mp3(speech_standin::audio_seconds(line, bench.knobs));
    if (args.largest_tool) {
        bench.options.single_pass = *args.largest_tool == QStringLiteral("single-pass");
        return report_largest_tool(args.photos, bench.options);
    }

    try {
        bench.photos = make_photos(bench.in_base(QStringLiteral("photos")));
        bench.other_photo = make_other_photo(bench.in_base(QStringLiteral("other")));
    } catch (const std::exception& error) {
        return fail(QString::fromUtf8(error.what()));
    }
    bench.largest = {children_usage().peak_kib, QStringLiteral("setup (photos, stand-in tones)")};
    print(QStringLiteral("lumerio-bench: %1 rounds, %2 cores, load average %3, speech delay %4 ms")
              .arg(args.rounds)
              .arg(QThread::idealThreadCount())
              .arg(load_average())
              .arg(args.speech_delay_ms));
    if (args.rounds > 0)
        if (const int status = measure_engine(bench)) return status;
    if (args.memory) {
        try {
            if (!print_memory(bench.in_base(QStringLiteral("photos"))))
                return fail(QStringLiteral("a render for the largest tool failed"));
        } catch (const std::exception& error) {
            return fail(QString::fromUtf8(error.what()));
        }
    }
    if (args.window) measure_window_and_preview(bench);
    return 0;
}

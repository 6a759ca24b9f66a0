#include "measure_floor.h"

#include "round.h"
#include "usage.h"
#include "util/settings.h"
#include "util/tools.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QSize>
#include <QStringList>

#include <algorithm>
#include <utility>
#include <vector>

namespace lumerio::bench {
namespace {

// A file that can't be opened counts as different, so a missing caption script is reported as
// DIFFER rather than as an error. Two empty files count as the same.
bool same_bytes(const QString& path, const QString& other) {
    QFile a(path);
    QFile b(other);
    return a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && a.readAll() == b.readAll();
}

// Counts the packets of the first video stream, which needs no decoding; in these H.264 files one
// packet holds one frame. Yields 0 when ffprobe can't start or prints no number, so a 0 in the
// report means the count failed or the video is empty.
int video_frames(const QString& video) {
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                 QStringLiteral("v:0"), QStringLiteral("-count_packets"),
                 QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_packets"),
                 QStringLiteral("-of"), QStringLiteral("csv=p=0"), video});
    // -1 lifts QProcess's default limit of 30 seconds, as reading through a long video may take
    // longer.
    probe.waitForFinished(-1);
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed().toInt();
}

// x264 alone encoding `frames` (raw 8-bit 4:2:0 frames of the size `frame`) as the final run
// encodes, at the tools' priority: what no renderer of this picture can beat.
ChildRun encode_floor(QSize frame, const QString& frames, const QString& out) {
    // The measured command is a list of std::string, while paths and numbers here are QString.
    const auto text = [](const QString& arg) { return arg.toStdString(); };
    // `nice` replaces itself with ffmpeg, so the time and memory measured are the encoder's. Raw
    // video has no header: size, pixel format and rate must come before "-i", and the size must
    // match the file. At 1080x1920 a 4:2:0 frame takes 1080 * 1920 * 1.5 = 3110400 bytes; a wrong
    // size would cut the stream at the wrong places. "-y" lets each round overwrite the previous
    // output.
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
    // Relies on the command ending its inputs and maps with "-map", the sound, then "-c:v". With
    // "-c:v" at index 20, the sound is at 19 and its "-map" at 18; mid(1, 17) keeps 1 to 17,
    // dropping the program name, the sound's map and all encoder options, while the picture's map
    // stays. Reordering those options where the command is built breaks this.
    const qsizetype encode = cmd.indexOf(QStringLiteral("-c:v"));
    const QString sound = cmd.value(encode - 1);  // after "-map": the voice, or the mix
    QStringList args = cmd.mid(1, encode - 3) +
                       QStringList{QStringLiteral("-f"), QStringLiteral("rawvideo"),
                                   QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), frames};
    // ffmpeg refuses a filter graph with a labelled output left unconnected, so a bracketed label
    // is sent to the null muxer. A plain input stream needs no such outlet and is simply left
    // unmapped.
    if (sound.startsWith(QLatin1Char('[')))  // a filter's output must go somewhere
        args << QStringLiteral("-map") << sound << QStringLiteral("-f") << QStringLiteral("null")
             << QStringLiteral("-");
    QProcess tool;
    // Relative paths in the command resolve only from the directory it first ran in.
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
        // Only `single_pass` differs between the two renders, so a gap in their times comes from
        // the way of rendering and not from other options.
        ad_pipeline::RenderOptions way = options;
        way.single_pass = false;
        const Round step = render_round(number, photos, way, largest, dir);
        way.single_pass = true;
        const Round single = render_round(number, photos, way, largest, dir);
        // When both fail, the step-by-step log is the one shown.
        if (!step.ok || !single.ok) {
            print(QStringLiteral("round %1 failed:\n%2")
                      .arg(number)
                      .arg(step.ok ? single.log : step.log));
            return false;
        }
        // The floor encodes the very frames the single pass encodes, written once beforehand.
        if (number == 1 && !write_encoders_frames(single.last_tool, single.kept_job, frames)) {
            // Later rounds reuse this file, so without it no floor can be measured.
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
        // These checks run after the round's three timings are taken, so probing and comparing
        // don't count towards them. A PSNR that can't be read prints as 0.00.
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
                      .arg(test_support::read_luma_psnr(single_video, step_video).value_or(0.0), 0,
                           'f', 2);
        // Must follow the checks, which read the video and captions in these directories. The
        // first round's single-pass job is kept beyond the loop.
        QDir(step.kept_job).removeRecursively();
        if (number > 1) QDir(single.kept_job).removeRecursively();
        print(QStringLiteral("round %1: step by step %2 s, single pass %3 s, floor %4 s")
                  .arg(number)
                  .arg(step.total, 0, 'f', 2)
                  .arg(single.total, 0, 'f', 2)
                  .arg(floor.wall_seconds, 0, 'f', 2));
    }
    QFile::remove(frames);
    // `value` picks the figure to reduce; the lambdas below capture nothing, so they convert to
    // this plain function pointer.
    const auto median_of = [](const QList<Round>& rounds, double (*value)(const Round&)) {
        std::vector<double> values;
        for (const Round& round : rounds) values.push_back(value(round));
        return median(values);
    };
    const auto wall = [](const Round& r) { return r.total; };
    // A render's CPU time is the sum of two figures, its child processes' and the engine's; the
    // floor has just its one child's.
    const auto cpu = [](const Round& r) { return r.children_cpu + r.engine_cpu; };
    std::vector<double> floor_walls;
    std::vector<double> floor_cpus;
    long floor_peak = 0;
    for (const ChildRun& floor : floors) {
        floor_walls.push_back(floor.wall_seconds);
        floor_cpus.push_back(floor.cpu_seconds);
        // Memory is reported as the worst round, not the median, since a peak is a limit to plan
        // for.
        floor_peak = std::max(floor_peak, floor.peak_kib);
    }
    const double floor_wall = median(floor_walls);
    const double floor_cpu = median(floor_cpus);
    print(QStringLiteral("medians of %1 rounds (the floor's peak memory %2 MiB):")
              .arg(round_count)
              .arg(floor_peak / 1024.0, 0, 'f', 1));
    // The pairs hold pointers, so the lists of rounds aren't copied. The width of -12 pads "single
    // pass" to the length of "step by step", which keeps the columns aligned. A median wall time
    // of 11.5 s over a floor of 10 s prints as 1.15 x floor.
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
    // Printed for the reader to compare; missing a goal doesn't change the result returned.
    print(QStringLiteral("  goals: single pass wall <= 1.15 x floor, CPU <= 1.2 x floor"));
    for (const QString& check : checks) print(check);
    print_rounds(QStringLiteral("Single pass, speech answered at once"), singles, true);
    QDir(dir).removeRecursively();
    return true;
}

}  // namespace

int measure_floor(Bench& bench) {
    // Works on copies, so the bench's own options and knobs stay as they were for other
    // measurements. The default encode limit replaces whatever limit the bench had set, to match
    // what users get.
    ad_pipeline::RenderOptions users = bench.options;
    users.max_encodes = ad_pipeline::default_max_encodes();
    speech_standin::Knobs at_once = bench.knobs;
    at_once.answer_delay_ms = 0;
    bench.voice.set_knobs(at_once);
    const bool ok = print_floor(bench.args.rounds, bench.photos, users, bench.largest,
                                bench.in_base(QStringLiteral("floor")));
    // Reached on success and failure alike, because print_floor reports failure by its return
    // value; otherwise the shared voice would keep answering without delay.
    bench.voice.set_knobs(bench.knobs);
    return ok ? 0 : fail(QStringLiteral("a render against the floor failed"));
}

}  // namespace lumerio::bench

// lumerio-bench: where a render's time and memory go, and how the window bears a job. Renders the
// reference advert through the engine a few times, step by step one step at a time, step by step
// with the steps side by side, and in a single pass, against the local stand-in voice answering
// with the online service's delay, so that the network is not measured, and prints every step's
// figures per round and as medians; then the advert in every format and with each sound (levelled,
// with music from a file), a render with a cache against the same advert with one photo replaced,
// both ways against x264 alone encoding the single pass's frames, and the largest tool of each way
// for camera-sized photos. Each measurement is in a measure_*.cpp of its own; this file reads the
// command line, sets up what they share (bench.h) and runs them in order.
#include "bench.h"
#include "measure_floor.h"
#include "measure_formats.h"
#include "measure_memory.h"
#include "measure_offline_voice.h"
#include "measure_second_renders.h"
#include "measure_sounds.h"
#include "measure_ways.h"
#include "measure_window.h"
#include "reference.h"
#include "speech_standin.h"
#include "usage.h"
#include "util/settings.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <exception>
#include <utility>
#include <variant>

using namespace lumerio::bench;

namespace {

// The engine's measurements the arguments ask for, in order. Returns the exit status.
int measure_engine(Bench& bench) {
    using Measurement = int (*)(Bench&);
    const std::pair<bool, Measurement> measurements[] = {
        {true, measure_ways},
        {bench.args.formats, measure_formats},
        {bench.args.sound, measure_sounds},
        {bench.args.second_render, measure_second_renders},
        {bench.args.floor, measure_floor},
        {true, measure_offline_voice_speed},
    };
    for (const auto& [wanted, measure] : measurements)
        if (wanted)
            if (const int status = measure(bench)) return status;
    return 0;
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
    if (args.memory)
        if (const int status = measure_memory(bench)) return status;
    if (args.window) measure_window_and_preview(bench);
    return 0;
}

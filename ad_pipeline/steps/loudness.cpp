#include "steps/loudness.h"

#include "steps/final_run.h"
#include "util/progress.h"
#include "util/settings.h"
#include "util/tools.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace ad_pipeline {
namespace {

// The limiter's ceiling (dBFS), under the -1.5 dBTP the platforms ask for: the peaks between
// samples and the AAC encoder's ringing take up to about a decibel more.
constexpr double LIMITER_CEILING_DB = -2.5;
// The limiter looks this far ahead (ms) and lets go this slowly, so that it only shaves peaks.
constexpr double LIMITER_ATTACK_MS = 5.0;
constexpr double LIMITER_RELEASE_MS = 50.0;

}  // namespace

QStringList measure_loudness_args(const QString& voice_name, const QString& music_name,
                                  const QString& levelling) {
    QStringList args{FFMPEG_BIN(), QStringLiteral("-hide_banner"), QStringLiteral("-nostats"),
                     QStringLiteral("-i"), voice_name};
    if (!music_name.isEmpty()) args << QStringLiteral("-i") << music_name;
    // The loudness meter's summary is its only output; its lines for every 100 ms stay unwritten.
    args << QStringLiteral("-filter_complex")
         << sound_graph(0, music_name.isEmpty() ? -1 : 1,
                        (levelling.isEmpty() ? QString() : levelling + QLatin1Char(',')) +
                            QStringLiteral("ebur128=framelog=verbose"))
         << QStringLiteral("-map") << QStringLiteral("[aout]") << QStringLiteral("-f")
         << QStringLiteral("null") << QStringLiteral("-");
    return args;
}

std::optional<double> read_integrated_loudness(const QString& log) {
    // The summary's "Integrated loudness:" block, then its "I: <value> LUFS" line. FFmpeg may set
    // the graph up once before the run, which writes a summary of nothing first: the last counts.
    static const QRegularExpression integrated(
        QStringLiteral(R"(Integrated loudness:\s*I:\s*(-?\d+(?:\.\d+)?)\s*LUFS)"));
    QRegularExpressionMatch match;
    for (QRegularExpressionMatchIterator it = integrated.globalMatch(log); it.hasNext();)
        match = it.next();
    if (!match.hasMatch()) return std::nullopt;
    bool ok = false;
    const double value = match.captured(1).toDouble(&ok);
    if (!ok) return std::nullopt;
    return value;
}

std::optional<double> measure_loudness(const QString& voice_name, const QString& music_name,
                                       const QString& workdir, const QString& levelling) {
    const QStringList cmd = measure_loudness_args(voice_name, music_name, levelling);
    const ToolOutput result = run_reading(cmd, workdir);
    if (result.stopped) return std::nullopt;
    const std::optional<double> loudness =
        result.ok ? read_integrated_loudness(result.err) : std::nullopt;
    if (!loudness) {
        write_problem(QStringLiteral("ГРЕШКА: ") + cmd.join(QLatin1Char(' ')));
        write_problem(last_chars(result.err, ERROR_TAIL_CHARS));
    }
    return loudness;
}

double loudness_gain(double measured, double target) {
    return std::min(target - measured, MAX_LOUDNESS_GAIN_DB);
}

std::optional<double> level_gain(double measured, double target, const QString& voice_name,
                                 const QString& music_name, const QString& workdir) {
    const double gain = loudness_gain(measured, target);
    if (gain >= MAX_LOUDNESS_GAIN_DB) return gain;
    const std::optional<double> levelled =
        measure_loudness(voice_name, music_name, workdir, loudness_filter(gain));
    if (!levelled) return std::nullopt;
    return std::min(gain + target - *levelled, MAX_LOUDNESS_GAIN_DB);
}

QString loudness_filter(double gain_db) {
    const double ceiling = std::pow(10.0, LIMITER_CEILING_DB / 20.0);
    // The limiter's own levelling stays off: the gain is the measured one.
    return QStringLiteral("volume=%1dB,alimiter=limit=%2:attack=%3:release=%4:level=0:latency=1")
        .arg(fmt_fixed(gain_db, 2), fmt_fixed(ceiling, 4), fmt_num(LIMITER_ATTACK_MS),
             fmt_num(LIMITER_RELEASE_MS));
}

}  // namespace ad_pipeline

/*
 * Compares the largest tool process of a single-pass render with that of a step-by-step one.
 * measure_memory makes the photos and starts this program again for each render. In that copy
 * report_largest_tool renders once and prints one line, which measure_largest_tool picks out of
 * the copy's output. The line and the exit code are all that passes back between the two
 * processes.
 */
#include "measure_memory.h"

#include "reference.h"
#include "round.h"
#include "usage.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>

#include <exception>
#include <optional>

namespace lumerio::bench {
namespace {

// The pattern in measure_largest_tool matches this text word for word, so the two must change
// together.
const QString LARGEST_TOOL_LINE = QStringLiteral("largest tool: %1 KiB (%2)");

// The largest tool of one render of `photos`, in a fresh copy of this program: the OS keeps only
// the largest child of a process's whole life, so one process cannot tell two renders apart.
std::optional<LargestChild> measure_largest_tool(const QStringList& photos, bool single_pass) {
    // Each argument reaches the copy as it is, without a shell, so photo paths with spaces need no
    // quotes.
    QStringList args{QStringLiteral("--largest-tool"),
                     single_pass ? QStringLiteral("single-pass") : QStringLiteral("step-by-step")};
    for (const QString& photo : photos) args << QStringLiteral("--photo") << photo;
    QProcess child;
    // The copy's errors go straight to this program's error output, and only its standard output
    // is kept for the match below.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), args);
    // -1 waits without a limit; the default of 30 seconds could run out before a render of large
    // photos ends.
    child.waitForFinished(-1);
    static const QRegularExpression line(QStringLiteral("^largest tool: (\\d+) KiB \\((.*)\\)$"),
                                         QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match =
        line.match(QString::fromUtf8(child.readAllStandardOutput()));
    // Both tests are needed: a copy that never started has printed no line, whatever its exit code
    // says.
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

}  // namespace

int report_largest_tool(const QStringList& photos, const ad_pipeline::RenderOptions& options) {
    // Children that ended before the render already count in the process's peak. Starting from
    // their figure keeps the render's first tool from being named for a peak it did not reach.
    LargestChild largest{children_usage().peak_kib, QStringLiteral("setup (stand-in tones)")};
    const Round round = render_round(1, photos, options, largest);
    if (!round.ok) return fail(QStringLiteral("the render failed:\n%1").arg(round.log));
    print(LARGEST_TOOL_LINE.arg(largest.kib).arg(largest.what));
    return 0;
}

int measure_memory(const Bench& bench) {
    try {
        // Making the photos throws and a failed copy returns false; both end up as a message and
        // an exit status here.
        if (!print_memory(bench.in_base(QStringLiteral("photos"))))
            return fail(QStringLiteral("a render for the largest tool failed"));
    } catch (const std::exception& error) {
        return fail(QString::fromUtf8(error.what()));
    }
    return 0;
}

}  // namespace lumerio::bench

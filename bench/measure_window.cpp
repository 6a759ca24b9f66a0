/*
 * Prints how the window's main thread holds up during a render job, and how fast its preview
 * follows changes. measure_window_and_preview prepares the advert and a photo, lets measure_window
 * and measure_preview gather the figures, and passes each result to its print function. A failure
 * becomes part of the printed text and the remaining figures are still printed, so nothing here
 * reports an exit status.
 */
#include "measure_window.h"

#include "reference.h"
#include "window.h"

#include <QStringList>

#include <algorithm>
#include <vector>

namespace lumerio::bench {
namespace {

void print_window(const WindowFigures& window) {
    print(QStringLiteral("window job (offscreen, real engine, music on): %1 s, %2")
              .arg(window.wall_seconds, 0, 'f', 2)
              .arg(window.failure.isEmpty() ? QStringLiteral("finished")
                                            : QStringLiteral("FAILED: ") + window.failure));
    // An empty list gives 0.0, since max_element would return the end of the list, which must not
    // be read. That case can arise when a job fails early.
    const auto largest = [](const std::vector<double>& values) {
        return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
    };
    // On an idle thread the gaps stay near 10 ms; a longer gap is time in which the window could
    // not react either.
    print(QStringLiteral("  10 ms timer on the main thread: %1 ticks, median gap %2 ms, largest "
                         "gap %3 ms")
              .arg(window.tick_gaps.size())
              .arg(median(window.tick_gaps), 0, 'f', 1)
              .arg(largest(window.tick_gaps), 0, 'f', 1));
    // The two parts of the largest gap tell a main thread that was busy from one that was ready
    // but had no processor. With 80 ms of gap, 75 ms run points to work on the thread and 75 ms
    // waited to a loaded machine.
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
    // The moves of the fill and the longest standstill are separate figures: a good median between
    // moves can still hide one long stop.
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
    // The time runs from the last change, so it includes the window's own wait: 700 ms means about
    // 200 ms for making and showing the frame.
    print(
        QStringLiteral("  last change -> new frame shown: %1 changes, median %2 ms, largest %3 ms "
                       "(the window waits 500 ms for the changes to pause)")
            .arg(preview.latencies.size())
            .arg(median(preview.latencies), 0, 'f', 0)
            .arg(largest(preview.latencies), 0, 'f', 0));
    // The same timer as in print_window, here while previews are made. A gap of exactly 50 ms is
    // not counted, only longer ones.
    print(
        QStringLiteral("  10 ms timer on the main thread meanwhile: median gap %1 ms, largest gap "
                       "%2 ms, gaps over 50 ms: %3")
            .arg(median(preview.tick_gaps), 0, 'f', 1)
            .arg(largest(preview.tick_gaps), 0, 'f', 1)
            .arg(std::count_if(preview.tick_gaps.begin(), preview.tick_gaps.end(),
                               [](double gap) { return gap > 50.0; })));
}

}  // namespace

void measure_window_and_preview(const Bench& bench) {
    print(QString());
    // The shared reference is constant and has no photos, so a copy gets them.
    ad_pipeline::Advert advert = REFERENCE().advert;
    advert.images = bench.photos;
    print_window(measure_window(advert, bench.options.speech));
    print(QString());
    // The choice goes by the size in the file name, as make_photos writes it; of its three names
    // only the first contains 4000x3000.
    const QStringList camera = bench.photos.filter(QStringLiteral("4000x3000"));
    // Without such a name the first photo is used. first() is evaluated in either case, so
    // bench.photos must not be empty.
    print_preview(measure_preview(camera.value(0, bench.photos.first()), 8));
}

}  // namespace lumerio::bench

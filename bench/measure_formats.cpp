/*
 * Renders the reference advert in each format, round after round, and prints the medians as one
 * table. measure_formats keeps a list of rounds for each format in the order of FORMATS(), and
 * print_formats walks the same order, so an index means the same format in both. Each finished
 * round also prints its own line of totals, so progress shows before the table. The first failed
 * render ends the measurement with its log and no table.
 */
#include "measure_formats.h"

#include "core/format.h"
#include "round.h"

#include <QList>
#include <QSize>
#include <QStringList>

#include <cstddef>
#include <vector>

namespace lumerio::bench {
namespace {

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
    // The first format is the base of both ratio columns, so reordering FORMATS() changes what the
    // other rows are compared with. A format with a median of 12.00 s against 10.00 s for the
    // first one shows 1.20.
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

}  // namespace

int measure_formats(Bench& bench) {
    std::vector<QList<Round>> rounds_of_formats(ad_pipeline::FORMATS().size());
    for (int number = 1; number <= bench.args.rounds; ++number) {
        QStringList totals;
        for (std::size_t f = 0; f < rounds_of_formats.size(); ++f) {
            // A fresh copy for each render: only the format differs from the bench's options, and
            // those stay as they were for later measurements.
            ad_pipeline::RenderOptions in_format = bench.options;
            in_format.format = ad_pipeline::FORMATS().at(static_cast<qsizetype>(f));
            const Round round = render_round(number, bench.photos, in_format, bench.largest);
            // The name and the log are filled in by one arg call, which replaces both places at
            // once. Chained calls would search the inserted name for places too.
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

}  // namespace lumerio::bench

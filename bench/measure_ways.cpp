/*
 * Renders the reference advert in three ways, taking turns in each round, and prints their figures
 * and two comparisons. The loop only collects rounds, and the tables follow once every render has
 * succeeded. Both comparisons use the way with one step at a time as their base. All renders pass
 * the same bench.largest on, so the line about the largest child covers the three ways together.
 */
#include "measure_ways.h"

#include "round.h"

#include <QList>
#include <QStringList>

#include <cstddef>
#include <iterator>

namespace lumerio::bench {
namespace {

// One way of rendering the advert.
struct Way {
    QString name;
    bool single_pass = false;
    // The most encodes that may run at once; with 1 the steps do not overlap and each can be
    // measured alone.
    int max_encodes = 1;
};

}  // namespace

int measure_ways(Bench& bench) {
    // The order matters: the lists are picked by index below, and the title of the second table
    // reads ways[1].
    const Way ways[] = {
        {QStringLiteral("step by step, one step at a time"), false, 1},
        {QStringLiteral("step by step, side by side"), false, ad_pipeline::default_max_encodes()},
        {QStringLiteral("single pass"), true, 1},
    };
    QList<Round> rounds_of[std::size(ways)];
    for (int number = 1; number <= bench.args.rounds; ++number) {
        QStringList totals;
        for (std::size_t w = 0; w < std::size(ways); ++w) {
            // A copy for each render, so one way's settings do not carry over to the next.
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
    // Without rounds there is nothing to print, and the tables need a first round to take their
    // steps from. Testing one list is enough, because a failed render returns early and the three
    // lists always have the same length here.
    if (one_at_a_time.isEmpty()) return 0;
    print_rounds(QStringLiteral("Step by step, one step at a time"), one_at_a_time, false);
    // Only this way passes true: its tools overlap, so print_rounds leaves out the steps and
    // prints the whole render's figures.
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
    // Both sides run one step at a time, so the ratio shows the effect of the single pass and not
    // of running side by side.
    print_comparison(QStringLiteral("Single pass against step by step, both one step at a "
                                    "time (goal <= 0.55)"),
                     single_pass, one_at_a_time);
    return 0;
}

}  // namespace lumerio::bench

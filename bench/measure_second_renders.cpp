/*
 * Measures what the cache saves when one photo of an advert changes. Each round renders the advert
 * twice with the same cache folder, the second time with another photo, and counts the speech
 * requests made during each render. The pairs are collected first, and print_second_renders then
 * prints each round and the medians. A failure in either render ends the measurement.
 */
#include "measure_second_renders.h"

#include "round.h"

#include <QList>
#include <QStringList>

#include <vector>

namespace lumerio::bench {
namespace {

// One round of a second render: the reference advert with a cache of its own, then again with
// one photo replaced.
struct SecondRender {
    Round first;
    Round second;
    // Both counts are differences between two readings of the voice's counter, so they hold only
    // the requests of their own render.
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
        // The ratio is taken within a round, where both renders ran one after the other, and the
        // median comes afterwards. That is not the ratio of the medians: firsts of 10, 20 and 30 s
        // with seconds of 9, 10 and 24 s give 0.90, 0.50 and 0.80, so a median of 0.80, while 10 /
        // 20 would be 0.50.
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

}  // namespace

int measure_second_renders(Bench& bench) {
    QList<SecondRender> second_renders;
    QStringList changed = bench.photos;
    // Index 1 is the photo 2 of the printed title, so the bench needs at least two photos. The
    // list is a copy, and bench.photos keeps the old photo.
    changed[1] = bench.other_photo;
    const auto requests = [&bench] { return bench.voice.counters().requests.size(); };
    for (int number = 1; number <= bench.args.rounds; ++number) {
        ad_pipeline::RenderOptions cached = bench.options;
        // Both renders of a round get these options, so the second finds what the first one
        // stored.
        cached.cache.folder = bench.in_base(QStringLiteral("cache_%1").arg(number));
        SecondRender round;
        qsizetype before = requests();
        round.first = render_round(number, bench.photos, cached, bench.largest);
        round.first_requests = requests() - before;
        // The counter is read again here, so that the first render's requests do not count for the
        // second.
        before = requests();
        round.second = render_round(number, changed, cached, bench.largest);
        round.second_requests = requests() - before;
        // The check comes after both renders, so the second runs even when the first has failed,
        // and the message joins both logs.
        if (!round.first.ok || !round.second.ok)
            return fail(QStringLiteral("second render round %1 failed:\n%2%3")
                            .arg(number)
                            .arg(round.first.log, round.second.log));
        second_renders << round;
    }
    print_second_renders(second_renders);
    return 0;
}

}  // namespace lumerio::bench

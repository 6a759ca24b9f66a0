/*
 * Times the offline voice on the reference advert's lines and prints the medians. The speaking and
 * timing happen in measure_offline_voice, and the code here sets the number of rounds and prints.
 * The first line is reported apart from the rest.
 */
#include "measure_offline_voice.h"

#include "offline_voice.h"
#include "reference.h"

#include <algorithm>

namespace lumerio::bench {
namespace {

void print_offline_voice(const OfflineVoiceFigures& offline) {
    print(QStringLiteral("offline voice (eSpeak NG, in process): first line %1 ms (starts the "
                         "library); then %2 lines")
              .arg(offline.first_line_ms, 0, 'f', 1)
              .arg(offline.line_ms.size()));
    // The last figure divides one median by another: 40 ms for 2.5 s of speech gives 16.0.
    print(QStringLiteral("  per line median %1 ms wall, %2 ms CPU, for %3 s of speech "
                         "(%4 ms per second of speech)")
              .arg(median(offline.line_ms), 0, 'f', 1)
              .arg(median(offline.cpu_ms), 0, 'f', 1)
              .arg(median(offline.audio_s), 0, 'f', 2)
              .arg(median(offline.line_ms) / median(offline.audio_s), 0, 'f', 1));
}

}  // namespace

int measure_offline_voice_speed(Bench& bench) {
    print(QString());
    // Three rounds of the five lines give 15 results; the first is kept apart, so the medians rest
    // on at least 14.
    const OfflineVoiceFigures offline =
        measure_offline_voice(REFERENCE().advert, bench.base, std::max(bench.args.rounds, 3));
    if (!offline.failure.isEmpty())
        return fail(QStringLiteral("offline voice failed: ") + offline.failure);
    print_offline_voice(offline);
    return 0;
}

}  // namespace lumerio::bench

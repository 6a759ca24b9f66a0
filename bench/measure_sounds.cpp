/*
 * Measures what levelling and music from a file add to the render time of the reference advert.
 * measure_sounds first makes a music file, then renders the advert with each sound in turn in
 * every round. The list of sounds and the lists of rounds share their indexes, and print_sounds
 * relies on that to name its rows. Each row is compared with the first sound, the advert as it
 * stands.
 */
#include "measure_sounds.h"

#include "round.h"
#include "steps/loudness.h"
#include "util/settings.h"
#include "util/tools.h"

#include <QDir>
#include <QList>
#include <QStringList>

#include <cstddef>
#include <exception>
#include <optional>
#include <stdexcept>
#include <vector>

namespace lumerio::bench {
namespace {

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
    // The first sound is the base, so its own row shows no extra time. A sound with a median of
    // 11.50 s against 10.00 s adds 1.50 in the +wall column.
    const auto [reference_wall, reference_cpu] = wall_and_cpu_medians(rounds_of.front());
    for (std::size_t s = 0; s < rounds_of.size(); ++s) {
        const auto [wall, cpu] = wall_and_cpu_medians(rounds_of[s]);
        // The reference is the sound without a name, so the table gives it one.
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
    // mkpath also succeeds when the folder is already there, so a second run in the same place
    // gets past this.
    if (!QDir().mkpath(dir)) throw std::runtime_error("cannot make the music folder");
    const QString path = QDir(dir).filePath(QStringLiteral("music.mp3"));
    // Two generated tones, each an input of its own, are mixed into one file. -y overwrites a file
    // left from an earlier run instead of asking, which would hold up the bench.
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

}  // namespace

int measure_sounds(Bench& bench) {
    QString music;
    // The music is made before any round starts, so a failure here costs no render time and its
    // message becomes the exit status.
    try {
        music = make_music(bench.in_base(QStringLiteral("music")));
    } catch (const std::exception& error) {
        return fail(QString::fromUtf8(error.what()));
    }
    // The empty sound must stay first, since print_sounds takes the first list as its base. An
    // empty music path keeps the advert's own bed, and nullopt passes on no loudness target. The
    // names also go into the work key in render_round, so they should differ from each other.
    const QList<Sound> sounds{
        {},
        {QStringLiteral("bed, levelled"), {}, ad_pipeline::PLATFORM_LOUDNESS},
        {QStringLiteral("own music, ducked"), music, std::nullopt},
        {QStringLiteral("own music, ducked, levelled"), music, ad_pipeline::PLATFORM_LOUDNESS},
    };
    // One list for each sound, made before the rounds so that the index s is valid from the first
    // render on.
    std::vector<QList<Round>> rounds_of_sounds(static_cast<std::size_t>(sounds.size()));
    for (int number = 1; number <= bench.args.rounds; ++number) {
        QStringList totals;
        for (std::size_t s = 0; s < rounds_of_sounds.size(); ++s) {
            const Sound& sound = sounds.at(static_cast<qsizetype>(s));
            // The empty argument before the sound is the folder to keep the job in; without one,
            // render_round deletes the job and the video after measuring them.
            const Round round =
                render_round(number, bench.photos, bench.options, bench.largest, {}, sound);
            if (!round.ok)
                return fail(QStringLiteral("round %1 with %2 failed:\n%3")
                                .arg(number)
                                .arg(sound.name, round.log));
            rounds_of_sounds[s] << round;
            // Only the times are listed here, in the order of `sounds`; the names follow in the
            // final table.
            totals << QStringLiteral("%1 s").arg(round.total, 0, 'f', 2);
        }
        print(QStringLiteral("sound round %1: %2")
                  .arg(number)
                  .arg(totals.join(QStringLiteral(", "))));
    }
    print_sounds(sounds, rounds_of_sounds);
    return 0;
}

}  // namespace lumerio::bench

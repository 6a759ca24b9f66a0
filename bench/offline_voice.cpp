/*
 * Speaks an advert's lines with the offline voice, over and over, and records wall time, CPU time
 * and length of speech for each. One engine serves all rounds, so only the very first line bears
 * the cost of starting the library and is kept out of the lists. The first failure ends the run
 * and returns the figures gathered so far with the engine's message.
 */
#include "offline_voice.h"

#include "speech/speech_engines.h"
#include "usage.h"
#include "util/tools.h"

#include <QDir>

#include <chrono>
#include <memory>

namespace lumerio::bench {

OfflineVoiceFigures measure_offline_voice(const ad_pipeline::Advert& advert, const QString& dir,
                                          int rounds) {
    using Clock = std::chrono::steady_clock;
    // The spoken lines in order: hook, bullets, call to action. The link is not spoken.
    QStringList lines{advert.hook};
    lines << advert.bullets << advert.cta;
    const QString voice = QString::fromLatin1(ad_pipeline::OFFLINE_VOICE);
    // The engine is moved out of the first entry because the returned list is gone at the end of
    // this statement and would take the engine with it.
    const std::unique_ptr<ad_pipeline::SpeechEngine> speech =
        std::move(ad_pipeline::speech_engines_for(voice, {}, false).front().engine);
    OfflineVoiceFigures figures;
    bool first = true;
    for (int round = 0; round < rounds; ++round) {
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // Named after the line and not the round, so each round overwrites the files of the
            // one before.
            const QString out = QDir(dir).filePath(QStringLiteral("offline_%1.wav").arg(i));
            // The CPU time is this thread's own, which fits because the engine speaks inside this
            // process.
            const double cpu_start = thread_usage().cpu_seconds;
            const auto start = Clock::now();
            QList<ad_pipeline::WordTiming> words;
            if (const auto failure = speech->synthesize(lines[i], voice, out, words)) {
                figures.failure = failure->message;
                return figures;
            }
            const double wall =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            // The first line goes only into first_line_ms. With five lines and three rounds, the
            // lists below get 14 entries each.
            if (first) {
                figures.first_line_ms = wall;
                first = false;
                continue;
            }
            // The three lists grow together, so one index means the same spoken line in each of
            // them. The length is read last, which keeps that work out of both times.
            figures.line_ms.push_back(wall);
            figures.cpu_ms.push_back((thread_usage().cpu_seconds - cpu_start) * 1000.0);
            figures.audio_s.push_back(ad_pipeline::get_duration(out));
        }
    }
    return figures;
}

}  // namespace lumerio::bench

/*
 * Builds argument pieces for the last ffmpeg run: the encoding options and the audio filter graph.
 * final_sound_graph turns a FinalRun into input numbers, a filter and a padding time, and
 * sound_graph writes the graph from them. Its input numbers and logo_input's follow one order and
 * must change together.
 */
#include "steps/final_run.h"

#include "util/tools.h"

namespace ad_pipeline {

QStringList final_encode_args() {
    return {QStringLiteral("-c:v"),     QStringLiteral("libx264"), QStringLiteral("-preset"),
            QStringLiteral("veryfast"), QStringLiteral("-c:a"),    QStringLiteral("aac"),
            QStringLiteral("-b:a"),     QStringLiteral("160k"),    QStringLiteral("-shortest")};
}

QString sound_graph(int voice_input, int music_input, const QString& after, double voice_until) {
    // The voice padded with silence to the end of the video when it goes on after the last line.
    const QString pad =
        voice_until > 0.0 ? QStringLiteral("apad=whole_dur=") + fmt_num(voice_until) : QString();
    // Without music the chain is the padding, then the filter, whichever are set: voice 1 with
    // only a filter F gives "[1:a]F[aout]".
    if (music_input < 0) {
        QStringList filters;
        for (const QString& filter : {pad, after})
            if (!filter.isEmpty()) filters << filter;
        return filters.isEmpty() ? QString()
                                 : QStringLiteral("[%1:a]%2[aout]")
                                       .arg(voice_input)
                                       .arg(filters.join(QLatin1Char(',')));
    }
    // amix ends with its first input, so the padding has to sit on the voice before the mix;
    // placed after it, the music would already have stopped with the voice.
    const QString then = after.isEmpty() ? QString() : QLatin1Char(',') + after;
    return QStringLiteral(
               "[%1:a]%4volume=1.0[v];[%2:a]volume=1.0[m];"
               "[v][m]amix=inputs=2:duration=first:normalize=0%3[aout]")
        .arg(voice_input)
        .arg(music_input)
        .arg(then, pad.isEmpty() ? QString() : pad + QLatin1Char(','));
}

int logo_input(const FinalRun& run) { return run.music.isEmpty() ? 2 : 3; }

QString final_sound_graph(const FinalRun& run) {
    const Branding& brand = run.brand;
    return sound_graph(1, run.music.isEmpty() ? -1 : 2, run.sound_filter,
                       brand.card_seconds > 0.0 ? brand.card_start + brand.card_seconds : 0.0);
}

}  // namespace ad_pipeline

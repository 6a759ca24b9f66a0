/*
 * Builds one ffmpeg command line and runs it. burn_and_mux hands its paths to burn_and_mux_args,
 * which asks sound_graph for the audio half of the filter graph, then adds final_encode_args and,
 * last, the output name. Whether sound_graph returns any text decides between a plain video filter
 * and a complex graph with explicit maps. The input order ties these together: picture 0, voice 1,
 * music 2.
 */
#include "burn_mux.h"

#include "captions.h"
#include "settings.h"
#include "tools.h"

namespace ad_pipeline {

QString sound_graph(int voice_input, int music_input, const QString& after) {
    const QString then = after.isEmpty() ? QString() : QLatin1Char(',') + after;
    // A voice with no filter needs no graph: the empty result sends burn_and_mux_args down its
    // plain -vf branch.
    if (music_input < 0)
        return after.isEmpty() ? QString()
                               : QStringLiteral("[%1:a]%2[aout]").arg(voice_input).arg(after);
    // The filter text goes in with the last arg call, so a %1 inside it is not replaced. For
    // "loudnorm" the graph ends in "normalize=0,loudnorm[aout]".
    return QStringLiteral(
               "[%1:a]volume=1.0[v];[%2:a]volume=1.0[m];"
               "[v][m]amix=inputs=2:duration=first:normalize=0%3[aout]")
        .arg(voice_input)
        .arg(music_input)
        .arg(then);
}

QStringList final_encode_args() {
    return {QStringLiteral("-c:v"),     QStringLiteral("libx264"), QStringLiteral("-preset"),
            QStringLiteral("veryfast"), QStringLiteral("-c:a"),    QStringLiteral("aac"),
            QStringLiteral("-b:a"),     QStringLiteral("160k"),    QStringLiteral("-shortest")};
}

QStringList burn_and_mux_args(const QString& video_in, const QString& audio_in,
                              const QString& ass_path, const QString& out_path,
                              const QString& music_name, const QString& sound_filter) {
    // The tool runs in the job folder, so the filter graph only ever sees the script's bare name
    // and never a drive letter or a folder that would need escaping.
    const QString ass = caption_filter(ass_path);
    QStringList args{FFMPEG_BIN(),        QStringLiteral("-y"), QStringLiteral("-i"),
                     bare_name(video_in), QStringLiteral("-i"), bare_name(audio_in)};
    // This must stay the third input, because the 2 below refers to it.
    if (!music_name.isEmpty()) args << QStringLiteral("-i") << music_name;
    const QString sound = sound_graph(1, music_name.isEmpty() ? -1 : 2, sound_filter);
    if (sound.isEmpty()) {
        args << QStringLiteral("-vf") << ass;
    } else {
        // An explicit -map switches off ffmpeg's automatic stream choice, so picture and sound
        // must both be mapped.
        args << QStringLiteral("-filter_complex")
             << QStringLiteral("[0:v]") + ass + QStringLiteral("[vout];") + sound
             << QStringLiteral("-map") << QStringLiteral("[vout]") << QStringLiteral("-map")
             << QStringLiteral("[aout]");
    }
    return args + final_encode_args() + QStringList{bare_name(out_path)};
}

bool burn_and_mux(const QString& video_in, const QString& audio_in, const QString& ass_path,
                  const QString& out_path, const QString& workdir, const QString& music_name,
                  const EncodeWatch& watch, const QString& sound_filter) {
    return run(burn_and_mux_args(video_in, audio_in, ass_path, out_path, music_name, sound_filter),
               workdir, watch);
}

}  // namespace ad_pipeline

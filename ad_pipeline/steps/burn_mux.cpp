#include "steps/burn_mux.h"

#include "steps/captions.h"
#include "steps/picture.h"
#include "util/settings.h"
#include "util/tools.h"

namespace ad_pipeline {

QString sound_graph(int voice_input, int music_input, const QString& after, double voice_until) {
    // The voice padded with silence to the end of the video when it goes on after the last line.
    const QString pad =
        voice_until > 0.0 ? QStringLiteral("apad=whole_dur=") + fmt_num(voice_until) : QString();
    if (music_input < 0) {
        QStringList filters;
        for (const QString& filter : {pad, after})
            if (!filter.isEmpty()) filters << filter;
        return filters.isEmpty() ? QString()
                                 : QStringLiteral("[%1:a]%2[aout]")
                                       .arg(voice_input)
                                       .arg(filters.join(QLatin1Char(',')));
    }
    const QString then = after.isEmpty() ? QString() : QLatin1Char(',') + after;
    return QStringLiteral(
               "[%1:a]%4volume=1.0[v];[%2:a]volume=1.0[m];"
               "[v][m]amix=inputs=2:duration=first:normalize=0%3[aout]")
        .arg(voice_input)
        .arg(music_input)
        .arg(then, pad.isEmpty() ? QString() : pad + QLatin1Char(','));
}

QStringList final_encode_args() {
    return {QStringLiteral("-c:v"),     QStringLiteral("libx264"), QStringLiteral("-preset"),
            QStringLiteral("veryfast"), QStringLiteral("-c:a"),    QStringLiteral("aac"),
            QStringLiteral("-b:a"),     QStringLiteral("160k"),    QStringLiteral("-shortest")};
}

QStringList burn_and_mux_args(const QString& video_in, const QString& audio_in,
                              const QString& ass_path, const QString& out_path,
                              const QString& music_name, const QString& sound_filter,
                              const Branding& brand) {
    // The tool runs in the job folder, so the filter graph only ever sees the script's bare name
    // and never a drive letter or a folder that would need escaping.
    const QString ass = caption_filter(ass_path);
    QStringList args{FFMPEG_BIN(),        QStringLiteral("-y"), QStringLiteral("-i"),
                     bare_name(video_in), QStringLiteral("-i"), bare_name(audio_in)};
    if (!music_name.isEmpty()) args << QStringLiteral("-i") << music_name;
    // The logo enters as the last input, by its full path: the graph names it only by its number.
    const int logo_input = music_name.isEmpty() ? 2 : 3;
    if (!brand.logo.isEmpty()) args += logo_input_args(brand.logo);
    const QString sound =
        sound_graph(1, music_name.isEmpty() ? -1 : 2, sound_filter,
                    brand.card_seconds > 0.0 ? brand.card_start + brand.card_seconds : 0.0);
    const QString logo =
        logo_graph(brand, QStringLiteral("0:v"), logo_input, QStringLiteral("branded"));
    if (sound.isEmpty() && logo.isEmpty()) {
        args << QStringLiteral("-vf") << ass;
    } else {
        const QString video =
            logo.isEmpty() ? QStringLiteral("[0:v]") + ass + QStringLiteral("[vout]")
                           : logo + QStringLiteral(";[branded]") + ass + QStringLiteral("[vout]");
        args << QStringLiteral("-filter_complex")
             << (sound.isEmpty() ? video : video + QLatin1Char(';') + sound)
             << QStringLiteral("-map") << QStringLiteral("[vout]") << QStringLiteral("-map")
             << (sound.isEmpty() ? QStringLiteral("1:a") : QStringLiteral("[aout]"));
    }
    return args + final_encode_args() + QStringList{bare_name(out_path)};
}

bool burn_and_mux(const QString& video_in, const QString& audio_in, const QString& ass_path,
                  const QString& out_path, const QString& workdir, const QString& music_name,
                  const EncodeWatch& watch, const QString& sound_filter, const Branding& brand) {
    return run(
        burn_and_mux_args(video_in, audio_in, ass_path, out_path, music_name, sound_filter, brand),
        workdir, watch);
}

}  // namespace ad_pipeline

#include "steps/burn_mux.h"

#include "steps/captions.h"
#include "steps/picture.h"
#include "util/settings.h"
#include "util/tools.h"

namespace ad_pipeline {

QStringList burn_and_mux_args(const FinalRun& run) {
    // The tool runs in the job folder, so the filter graph only ever sees the script's bare name
    // and never a drive letter or a folder that would need escaping.
    const QString ass = caption_filter(run.captions);
    QStringList args{FFMPEG_BIN(),           QStringLiteral("-y"), QStringLiteral("-i"),
                     bare_name(run.picture), QStringLiteral("-i"), bare_name(run.voice)};
    if (!run.music.isEmpty()) args << QStringLiteral("-i") << run.music;
    // The logo enters as the last input, by its full path: the graph names it only by its number.
    if (!run.brand.logo.isEmpty()) args += logo_input_args(run.brand.logo);
    const QString sound = final_sound_graph(run);
    const QString logo =
        logo_graph(run.brand, QStringLiteral("0:v"), logo_input(run), QStringLiteral("branded"));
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
    return args + run.encode + QStringList{bare_name(run.out)};
}

bool burn_and_mux(const FinalRun& run, const QString& workdir, const EncodeWatch& watch) {
    return ad_pipeline::run(burn_and_mux_args(run), workdir, watch);
}

}  // namespace ad_pipeline

#include "picture.h"

#include "settings.h"
#include "tools.h"

#include <QFileInfo>

#include <cmath>

namespace ad_pipeline {

QStringList make_composite_args(const QString& image_path, const QString& out_png) {
    const QString w = fmt_num(W);
    const QString h = fmt_num(H);
    const QString graph =
        QStringLiteral(
            "[0:v]split=2[a][b];[a]scale=%1:%2:force_original_aspect_ratio=increase,"
            "crop=%1:%2,boxblur=25:1,eq=brightness=-0.08[bg];"
            "[b]scale=%1:%2:force_original_aspect_ratio=decrease[fg];"
            "[bg][fg]overlay=(W-w)/2:(H-h)/2[comp]")
            .arg(w, h);
    QStringList args{FFMPEG_BIN(), QStringLiteral("-y")};
    // FFmpeg reads "%d" in an image's path as a numbered sequence and would quietly open another
    // file ("offer%d.jpg" opens "offer1.jpg" when that exists), so such a path is taken literally.
    if (image_path.contains(QLatin1Char('%')))
        args << QStringLiteral("-pattern_type") << QStringLiteral("none");
    return args + QStringList{QStringLiteral("-i"),
                              image_path,
                              QStringLiteral("-filter_complex"),
                              graph,
                              QStringLiteral("-map"),
                              QStringLiteral("[comp]"),
                              QStringLiteral("-frames:v"),
                              QStringLiteral("1"),
                              out_png};
}

bool make_composite(const QString& image_path, const QString& out_png) {
    // FFmpeg's image writer cuts its file name at 1023 bytes and then writes somewhere else while
    // reporting success, so the frame is named bare inside its own folder, whatever that folder's
    // depth.
    const QFileInfo out(out_png);
    return run(make_composite_args(QFileInfo(image_path).absoluteFilePath(), out.fileName()),
               out.absolutePath());
}

int slide_frame_count(double duration) {
    // "-t" keeps every frame that starts before the end, so a fractional last frame counts whole.
    // The product is rounded to 1e-9 first: 0.28 * 25 comes out as 7.000000000000001 and must
    // still ask for 7 frames, not 8.
    const double frames = std::ceil(std::round(duration * FPS * 1e9) / 1e9);
    if (!(frames > 1.0)) return 1;  // also catches NaN
    return frames < 1e9 ? static_cast<int>(frames) : 1'000'000'000;
}

QStringList make_slide_clip_args(const QString& composite_png, double duration,
                                 const QString& out_mp4) {
    const QString filter =
        QStringLiteral("zoompan=z='min(zoom+0.0010,1.15)':d=%1:s=%2x%3:fps=%4,format=yuv420p")
            .arg(fmt_num(slide_frame_count(duration)), fmt_num(W), fmt_num(H), fmt_num(FPS));
    return {FFMPEG_BIN(),
            QStringLiteral("-y"),
            QStringLiteral("-loop"),
            QStringLiteral("1"),
            QStringLiteral("-i"),
            QFileInfo(composite_png).fileName(),
            QStringLiteral("-t"),
            fmt_num(duration),
            QStringLiteral("-vf"),
            filter,
            QStringLiteral("-c:v"),
            QStringLiteral("libx264"),
            QStringLiteral("-preset"),
            QStringLiteral("veryfast"),
            QFileInfo(out_mp4).fileName()};
}

bool make_slide_clip(const QString& composite_png, double duration, const QString& out_mp4,
                     const QString& workdir, const FractionFn& on_fraction) {
    return run(make_slide_clip_args(composite_png, duration, out_mp4), workdir,
               {.seconds = duration, .on_fraction = on_fraction});
}

QStringList save_first_frame_args(const QString& video, const QString& out_png) {
    return {FFMPEG_BIN(),
            QStringLiteral("-y"),
            QStringLiteral("-i"),
            video,
            QStringLiteral("-frames:v"),
            QStringLiteral("1"),
            QStringLiteral("-vf"),
            QStringLiteral("scale=%1:-2").arg(fmt_num(FIRST_FRAME_WIDTH)),
            out_png};
}

bool save_first_frame(const QString& video, const QString& out_png) {
    // Named bare in its own folder for the image writer's sake, as make_composite does.
    const QFileInfo out(out_png);
    return run(save_first_frame_args(QFileInfo(video).absoluteFilePath(), out.fileName()),
               out.absolutePath());
}

}  // namespace ad_pipeline

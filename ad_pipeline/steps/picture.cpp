#include "steps/picture.h"

#include "core/video_colours.h"
#include "util/settings.h"
#include "util/tools.h"

#include <QFileInfo>

#include <cmath>

namespace ad_pipeline {

QStringList photo_input_args(const QString& image_path) {
    // FFmpeg reads "%d" in an image's path as a numbered sequence and would quietly open another
    // file ("offer%d.jpg" opens "offer1.jpg" when that exists), so such a path is taken literally.
    if (image_path.contains(QLatin1Char('%')))
        return {QStringLiteral("-pattern_type"), QStringLiteral("none"), QStringLiteral("-i"),
                image_path};
    return {QStringLiteral("-i"), image_path};
}

QString fill_filter(QSize frame) {
    return QStringLiteral(
               "scale=%1:%2:force_original_aspect_ratio=increase,crop=%1:%2,boxblur=25:1,"
               "eq=brightness=-0.08")
        .arg(fmt_num(frame.width()), fmt_num(frame.height()));
}

QString composite_graph(QSize frame, const QString& in, const QString& out, const QString& suffix) {
    return QStringLiteral(
               "[%1]split=2[a%5][b%5];[a%5]%6[bg%5];"
               "[b%5]scale=%3:%4:force_original_aspect_ratio=decrease[fg%5];"
               "[bg%5][fg%5]overlay=(W-w)/2:(H-h)/2[%2]")
        .arg(in, out, fmt_num(frame.width()), fmt_num(frame.height()), suffix, fill_filter(frame));
}

QStringList make_card_background_args(QSize frame, const QString& image_path,
                                      const QString& out_png) {
    return QStringList{FFMPEG_BIN(), QStringLiteral("-y")} + photo_input_args(image_path) +
           QStringList{QStringLiteral("-vf"), fill_filter(frame), QStringLiteral("-frames:v"),
                       QStringLiteral("1"), out_png};
}

bool make_card_background(QSize frame, const QString& image_path, const QString& out_png) {
    // Named bare in its own folder for the image writer's sake, as make_composite does.
    const QFileInfo out(out_png);
    return run(
        make_card_background_args(frame, QFileInfo(image_path).absoluteFilePath(), out.fileName()),
        out.absolutePath());
}

QStringList make_composite_args(QSize frame, const QString& image_path, const QString& out_png) {
    return QStringList{FFMPEG_BIN(), QStringLiteral("-y")} + photo_input_args(image_path) +
           QStringList{QStringLiteral("-filter_complex"),
                       composite_graph(frame, QStringLiteral("0:v"), QStringLiteral("comp")),
                       QStringLiteral("-map"),
                       QStringLiteral("[comp]"),
                       QStringLiteral("-frames:v"),
                       QStringLiteral("1"),
                       out_png};
}

bool make_composite(QSize frame, const QString& image_path, const QString& out_png) {
    // FFmpeg's image writer cuts its file name at 1023 bytes and then writes somewhere else while
    // reporting success, so the frame is named bare inside its own folder, whatever that folder's
    // depth.
    const QFileInfo out(out_png);
    return run(make_composite_args(frame, QFileInfo(image_path).absoluteFilePath(), out.fileName()),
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

int slide_frames_kept(double duration) {
    if (!(duration > 0.0) || duration >= 1e9) return slide_frame_count(duration);
    const QString text = fmt_num(duration);
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    const qint64 micros = text.left(point).toLongLong() * 1'000'000 +
                          (text.mid(point + 1) + QStringLiteral("00000")).left(6).toLongLong();
    const qint64 frames = (micros * FPS + 500'000) / 1'000'000;
    // A time that rounds to no frame sets no limit on the zoom's single frame.
    return frames > 0 ? static_cast<int>(frames) : 1;
}

QString zoom_filter(QSize frame, const QString& frames) {
    // The zoom starts again from 1 with every input frame. It works in the video's pixels, which
    // cost it half of RGB's.
    return bt709_conversion() +
           QStringLiteral(",zoompan=z='min(zoom+0.0010,1.15)':d=%1:s=%2x%3:fps=%4,")
               .arg(frames, fmt_num(frame.width()), fmt_num(frame.height()), fmt_num(FPS)) +
           bt709_tags();
}

QString slide_zoom_filter(QSize frame, double duration) {
    return zoom_filter(frame, fmt_num(slide_frame_count(duration)));
}

QStringList make_slide_clip_args(QSize frame, const QString& composite_png, double duration,
                                 const QString& out_mp4) {
    return {FFMPEG_BIN(),
            QStringLiteral("-y"),
            QStringLiteral("-loop"),
            QStringLiteral("1"),
            QStringLiteral("-i"),
            QFileInfo(composite_png).fileName(),
            QStringLiteral("-t"),
            fmt_num(duration),
            QStringLiteral("-vf"),
            slide_zoom_filter(frame, duration),
            QStringLiteral("-c:v"),
            QStringLiteral("libx264"),
            QStringLiteral("-preset"),
            QStringLiteral("veryfast"),
            QFileInfo(out_mp4).fileName()};
}

bool make_slide_clip(QSize frame, const QString& composite_png, double duration,
                     const QString& out_mp4, const QString& workdir,
                     const FractionFn& on_fraction) {
    return run(make_slide_clip_args(frame, composite_png, duration, out_mp4), workdir,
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

}  // namespace ad_pipeline

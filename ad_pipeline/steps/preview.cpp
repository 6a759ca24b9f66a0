#include "steps/preview.h"

#include "core/advert.h"
#include "plan/timeline.h"
#include "steps/captions.h"
#include "steps/picture.h"
#include "steps/single_pass.h"
#include "util/settings.h"
#include "util/tools.h"

#include <QDir>
#include <QFileInfo>

namespace ad_pipeline {

QStringList preview_args(QSize frame, const QString& photo, int lowres, const QString& ass_name,
                         const QString& out_name, const Branding& brand) {
    // The slide's zoom makes its first frame in the video's pixel format, as the advert's first
    // frame of the photo; the logo goes over it as the final run puts it, and the caption is drawn
    // at the moment it stands whole.
    const QString zoomed = composite_graph(frame, QStringLiteral("0:v"), QStringLiteral("comp")) +
                           QStringLiteral(";[comp]setsar=1,") +
                           zoom_filter(frame, QStringLiteral("1")) +
                           QStringLiteral(",setpts=%1/TB").arg(fmt_num(PREVIEW_CAPTION_SECONDS));
    const QString logo = logo_graph(brand, QStringLiteral("zoomed"), 1, QStringLiteral("branded"));
    const QString graph = (logo.isEmpty() ? zoomed + QLatin1Char(',')
                                          : zoomed + QStringLiteral("[zoomed];") + logo +
                                                QStringLiteral(";[branded]")) +
                          caption_filter(ass_name) + QStringLiteral("[preview]");
    QStringList args{FFMPEG_BIN(), QStringLiteral("-y")};
    if (lowres > 0) args << QStringLiteral("-lowres") << fmt_num(lowres);
    args += photo_input_args(photo);
    // The logo by its full path as an input of its own: the graph names it only by its number.
    if (!brand.logo.isEmpty()) args += logo_input_args(brand.logo);
    return args + QStringList{QStringLiteral("-filter_complex"),
                              graph,
                              QStringLiteral("-map"),
                              QStringLiteral("[preview]"),
                              QStringLiteral("-frames:v"),
                              QStringLiteral("1"),
                              out_name};
}

bool make_preview(const PreviewInput& input, const QString& out_png) {
    // The hook's caption as the render plans it: its size and place in the format, lasting well
    // past the moment shown.
    const QFileInfo out(out_png);
    const QString ass = QDir(out.absolutePath()).filePath(QStringLiteral("preview.ass"));
    QList<CaptionEvent> captions;
    if (!input.hook.isEmpty()) {
        const Segment hook = make_segments(Advert{.hook = input.hook}, input.format).first();
        captions.append({.start = 0.0,
                         .end = 2 * PREVIEW_CAPTION_SECONDS,
                         .text = hook.shown,
                         .font_size = hook.font_size,
                         .margin_v = hook.margin_v});
    }
    build_ass(input.format, captions, ass, input.look);
    // Named bare in their folder for the image writer's sake, as make_composite does.
    // A large JPEG is decoded at a half or a quarter of its size, as the single pass decodes it:
    // still larger than the frame shows it, and several times quicker.
    const QString photo = QFileInfo(input.photo).absoluteFilePath();
    const PhotoDecode decode = photo_decode(input.format.frame, photo);
    // A logo that cannot be read is left out: the window refuses one when it is chosen.
    Branding brand;
    if (!input.logo.isEmpty()) {
        if (const std::optional<LogoPicture> logo = read_logo_picture(input.logo)) {
            brand.logo = QFileInfo(input.logo).absoluteFilePath();
            brand.logo_box = logo_box(input.format, logo->size, input.logo_corner);
        }
    }
    return run(preview_args(input.format.frame, photo, decode.by_decoder ? decode.reduction : 0,
                            bare_name(ass), out.fileName(), brand),
               out.absolutePath());
}

}  // namespace ad_pipeline

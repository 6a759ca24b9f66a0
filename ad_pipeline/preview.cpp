#include "preview.h"

#include "advert.h"
#include "captions.h"
#include "picture.h"
#include "settings.h"
#include "timeline.h"
#include "tools.h"

#include <QDir>
#include <QFileInfo>

namespace ad_pipeline {

QStringList preview_args(QSize frame, const QString& photo, const QString& ass_name,
                         const QString& out_name) {
    // The slide's zoom makes its first frame in the video's pixel format, as the advert's first
    // frame of the photo; the caption is drawn at the moment it stands whole.
    const QString graph = composite_graph(frame, QStringLiteral("0:v"), QStringLiteral("comp")) +
                          QStringLiteral(";[comp]setsar=1,") +
                          zoom_filter(frame, QStringLiteral("1")) +
                          QStringLiteral(",setpts=%1/TB,").arg(fmt_num(PREVIEW_CAPTION_SECONDS)) +
                          caption_filter(ass_name) + QStringLiteral("[preview]");
    return QStringList{FFMPEG_BIN(), QStringLiteral("-y")} + photo_input_args(photo) +
           QStringList{QStringLiteral("-filter_complex"),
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
    return run(preview_args(input.format.frame, QFileInfo(input.photo).absoluteFilePath(),
                            bare_name(ass), out.fileName()),
               out.absolutePath());
}

}  // namespace ad_pipeline

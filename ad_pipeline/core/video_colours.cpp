#include "core/video_colours.h"

namespace ad_pipeline {

QString bt709_conversion(const QString& pixels) {
    // FFmpeg's own conversion takes BT.601, which a player reading BT.709 shows with a duller
    // green and an orange yellow.
    return QStringLiteral("scale=out_color_matrix=bt709:out_range=tv,format=%1").arg(pixels);
}

QString bt709_tags() {
    return QStringLiteral(
        "setparams=range=tv:color_primaries=bt709:color_trc=bt709:colorspace=bt709");
}

QString to_video_colours(const QString& pixels) {
    return bt709_conversion(pixels) + QLatin1Char(',') + bt709_tags();
}

QStringList colour_description_args() {
    return {QStringLiteral("-colorspace"),      QStringLiteral("bt709"),
            QStringLiteral("-color_primaries"), QStringLiteral("bt709"),
            QStringLiteral("-color_trc"),       QStringLiteral("bt709"),
            QStringLiteral("-color_range"),     QStringLiteral("tv")};
}

}  // namespace ad_pipeline

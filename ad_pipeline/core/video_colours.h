// How the picture's colours are carried: converted from the photos' RGB by the BT.709 matrix, the
// one players, browsers and phones read HD video by, at the video's limited range, and said so
// both on the frames and in the file.
#pragma once

#include <QString>
#include <QStringList>

namespace ad_pipeline {

/// The filter that turns RGB frames into `pixels` ("yuv420p", or "yuva420p" for a logo that keeps
/// its transparency) by the BT.709 matrix at limited range.
QString bt709_conversion(const QString& pixels = QStringLiteral("yuv420p"));

/// The filter that tags frames as BT.709 at limited range, so that any conversion after it (a
/// preview's PNG, an overlay) reads them back the same way. A filter that makes frames of its own
/// (the zoom) drops the tags: they go after it.
QString bt709_tags();

/// bt709_conversion(pixels), then bt709_tags().
QString to_video_colours(const QString& pixels = QStringLiteral("yuv420p"));

/// The encoder's options that describe the colours in the file: BT.709 primaries, transfer and
/// matrix at limited range.
QStringList colour_description_args();

}  // namespace ad_pipeline

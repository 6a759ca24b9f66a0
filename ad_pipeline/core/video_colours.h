// How the picture's colours are carried: converted from the photos' RGB by the BT.709 matrix, the
// one players, browsers and phones read HD video by, at the video's limited range, and said so
// both on the frames and in the file.
#pragma once

#include <QString>
#include <QStringList>

namespace ad_pipeline {

/// The filters that turn RGB frames into `pixels` ("yuv420p", or "yuva420p" for a logo that keeps
/// its transparency) by the BT.709 matrix at limited range, and tag the frames so, so that any
/// conversion after them (a preview's PNG, an overlay) reads them back the same way.
QString to_video_colours(const QString& pixels = QStringLiteral("yuv420p"));

/// The encoder's options that describe the colours in the file: BT.709 primaries, transfer and
/// matrix at limited range.
QStringList colour_description_args();

}  // namespace ad_pipeline

// A photo's size read from its header, without decoding it, and how much smaller than that it can
// be decoded and still fill the place it is shown in.
#pragma once

#include <QSize>
#include <QString>

#include <optional>

namespace ad_pipeline {

/// The picture FFmpeg decodes from a photo, as its header tells it.
struct PhotoHeader {
    /// The size once turned upright: FFmpeg turns a JPEG by its EXIF orientation, and no other
    /// kind of photo.
    int width = 0;
    int height = 0;
    /// A baseline or progressive JPEG, which FFmpeg's decoder can decode at a half, a quarter or an
    /// eighth of its size ("-lowres"); it cannot a lossless one.
    bool decoder_scales = false;
};

/// The header of a JPEG, PNG or still WebP photo; nothing for any other kind of file or one whose
/// header cannot be read.
std::optional<PhotoHeader> read_photo_header(const QString& path);

/// How many times a photo of `width` x `height` can be halved in both directions, at most three
/// times, and still be at least as large as the composite shows it (whole inside `frame`): its
/// width at least 2^k frame widths or its height at least 2^k frame heights.
int photo_reduction(QSize frame, int width, int height);

}  // namespace ad_pipeline

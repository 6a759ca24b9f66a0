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

/// How many bytes a PNG's metadata holds once inflated (its text chunks and colour profile, which
/// decoders read whole before the picture), counted until more than `limit`: then at most `limit`
/// and one inflated piece of 64 KiB. Nothing for a file that is no PNG or whose chunks cannot be
/// read. Reads a compressed chunk piece by piece, so no chunk costs more memory than a piece of it.
std::optional<qint64> png_metadata_bytes(const QString& path, qint64 limit);

/// How many times a photo of `width` x `height` can be halved in both directions, at most three
/// times, and still be at least as large as the composite shows it (whole inside `frame`): its
/// width at least 2^k frame widths or its height at least 2^k frame heights.
int photo_reduction(QSize frame, int width, int height);

}  // namespace ad_pipeline

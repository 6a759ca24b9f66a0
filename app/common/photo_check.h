// Whether a file is a photo the program can use: one that both the window and FFmpeg read. The
// window checks every photo added to it, lumerio-render every photo it is given. No widgets.
#pragma once

#include <QImage>
#include <QString>

#include <optional>

namespace lumerio {

/// What checking a photo found.
struct Thumbnail {
    bool readable = false;  // a picture that both the window and FFmpeg read
    QImage image;           // upright and within the square asked for; null when too large to
                            // decode for a preview
};

/// Checks the file at `path` (ad_pipeline::picture_hazard first, then whether it is a picture both
/// read) and makes its thumbnail, fitting a square of `side` pixels and turned upright as its
/// orientation tag says. Any thread.
Thumbnail make_thumbnail(const QString& path, int side);

/// What checking a photo for the window found: why it is no photo the program can use, or else its
/// thumbnail.
struct CheckedPhoto {
    std::optional<QString> problem;  // as photo_problem says it
    QImage thumbnail = {};           // as make_thumbnail makes it; null when there is a problem
};

/// photo_problem and make_thumbnail in one, the file decoded for the thumbnail once. Runs FFmpeg
/// once. Any thread.
CheckedPhoto check_photo(const QString& path, int side);

/// Why the file at `path` is no photo the program can use, as the end of a sentence about the file:
/// an ad_pipeline::picture_hazard, no picture both the window and FFmpeg read, or one FFmpeg fails
/// to decode (a file cut short). Nothing when it is one. Runs FFmpeg once. Any thread.
std::optional<QString> photo_problem(const QString& path);

/// True when the file at `path` is a picture both the window and FFmpeg read (make_thumbnail's
/// check, with a small thumbnail). Any thread.
bool readable_photo(const QString& path);

/// Why the file at `path` is no logo the program can use, as the end of a sentence about the file:
/// an ad_pipeline::picture_hazard, or neither a PNG, WebP or JPEG picture both the window and
/// FFmpeg read nor an SVG drawing FFmpeg reads. Nothing when it is one. Any thread.
std::optional<QString> logo_problem(const QString& path);

/// True when the file at `path` is a logo the program can use (logo_problem finds nothing). Any
/// thread.
bool readable_logo(const QString& path);

}  // namespace lumerio

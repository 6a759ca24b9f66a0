// What the front ends check of a picture before a job takes it: that decoding it is safe and that
// FFmpeg decodes it at all.
#pragma once

#include <QString>

#include <optional>

namespace ad_pipeline {

/// Why decoding the picture at `path` is not safe, as the end of a sentence about the file ("не е
/// обикновен файл…"): no such file; not a regular file (a folder, a pipe, a device: never opened,
/// so never waited on); more than MAX_PHOTO_PIXELS; or metadata that inflates past
/// MAX_PHOTO_METADATA_BYTES. Nothing when none of these.
std::optional<QString> picture_hazard(const QString& path);

/// True when FFmpeg decodes the first picture of the file at `path` (a JPEG at an eighth of its
/// size, as cheaply as it can). Throws std::runtime_error when ffmpeg cannot be started.
bool ffmpeg_decodes_picture(const QString& path);

}  // namespace ad_pipeline

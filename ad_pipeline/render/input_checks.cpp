/*
 * Screens a picture in two independent ways: picture_hazard judges it from its file type, header
 * and metadata, while ffmpeg_decodes_picture starts FFmpeg for a trial decode and keeps only
 * whether it succeeded.
 */
#include "render/input_checks.h"

#include "core/advert_limits.h"
#include "steps/picture.h"
#include "util/photo_size.h"
#include "util/settings.h"
#include "util/tools.h"

#include <QFileInfo>

namespace ad_pipeline {

std::optional<QString> picture_hazard(const QString& path) {
    const QFileInfo file(path);
    if (!file.exists()) return QStringLiteral("не съществува");
    if (!file.isFile())
        return QStringLiteral("не е обикновен файл (а папка, канал или устройство)");
    // The cast makes the product 64-bit: 50000 × 50000 is 2,500,000,000, past a 32-bit int. A
    // header that cannot be read passes here.
    if (const std::optional<PhotoHeader> header = read_photo_header(path);
        header && static_cast<qint64>(header->width) * header->height > MAX_PHOTO_PIXELS)
        return QStringLiteral("е %1 × %2 пиксела, а снимка може да е най-много %3 мегапиксела")
            .arg(header->width)
            .arg(header->height)
            .arg(MAX_PHOTO_PIXELS / 1'000'000);
    // No count is taken as zero, so it raises no hazard.
    if (png_metadata_bytes(path, MAX_PHOTO_METADATA_BYTES).value_or(0) > MAX_PHOTO_METADATA_BYTES)
        return QStringLiteral(
                   "носи описания или цветови профил, които разархивирани стават над %1 МБ")
            .arg(MAX_PHOTO_METADATA_BYTES / (1024 * 1024));
    return std::nullopt;
}

bool ffmpeg_decodes_picture(const QString& path) {
    const std::optional<PhotoHeader> header = read_photo_header(path);
    QStringList decode{FFMPEG_BIN(), QStringLiteral("-v"), QStringLiteral("error"),
                       QStringLiteral("-nostdin")};
    // Three halvings turn 4000 × 3000 into 500 × 375. FFmpeg applies an option to the next input
    // named, so this precedes the photo's arguments.
    if (header && header->decoder_scales)
        decode << QStringLiteral("-lowres") << QStringLiteral("3");
    decode += photo_input_args(QFileInfo(path).absoluteFilePath());
    decode << QStringLiteral("-frames:v") << QStringLiteral("1") << QStringLiteral("-f")
           << QStringLiteral("null") << QStringLiteral("-");
    return run_reading(decode).ok;
}

}  // namespace ad_pipeline

#include "common/photo_check.h"

#include "core/brand.h"
#include "render/input_checks.h"

#include <QByteArray>
#include <QImageReader>
#include <QSet>

#include <exception>

namespace lumerio {
namespace {

// Picture formats that FFmpeg reads as well as the window, whatever the file's name says.
const QSet<QByteArray>& shared_formats() {
    static const QSet<QByteArray> formats{"bmp", "cur", "gif",  "ico",  "jpeg", "pbm", "pgm",
                                          "png", "ppm", "tiff", "webp", "xbm",  "xpm"};
    return formats;
}

// Small enough for a quick look, large enough to read the picture through.
constexpr int CHECK_SIDE = 16;

// make_thumbnail for a file already found safe to decode.
Thumbnail decoded_thumbnail(const QString& path, int side) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QByteArray format = reader.format();
    // FFmpeg decodes no animated WebP, only single pictures.
    if (!shared_formats().contains(format) || (format == "webp" && reader.imageCount() > 1))
        return {};
    const QSize stored = reader.size();
    // The square holds the picture either way up, so the stored size can be scaled before the
    // reader turns it upright.
    if (stored.width() > side || stored.height() > side)
        reader.setScaledSize(stored.scaled(side, side, Qt::KeepAspectRatio).expandedTo({1, 1}));
    QImage image = reader.read();
    if (!image.isNull()) return {.readable = true, .image = std::move(image)};
    // Beyond the reader's memory limit (a huge photo in a format that cannot be read scaled
    // down): its header is a photo's, and FFmpeg has no such limit.
    const int limit_mib = QImageReader::allocationLimit();
    const double bytes = 4.0 * stored.width() * stored.height();
    if (stored.isValid() && limit_mib > 0 && bytes > limit_mib * 1024.0 * 1024.0)
        return {.readable = true, .image = {}};
    return {};
}

// readable_photo for a file already found safe to decode.
bool both_read(const QString& path) { return decoded_thumbnail(path, CHECK_SIDE).readable; }

}  // namespace

Thumbnail make_thumbnail(const QString& path, int side) {
    if (ad_pipeline::picture_hazard(path)) return {};
    return decoded_thumbnail(path, side);
}

bool readable_photo(const QString& path) { return make_thumbnail(path, CHECK_SIDE).readable; }

CheckedPhoto check_photo(const QString& path, int side) {
    if (std::optional<QString> hazard = ad_pipeline::picture_hazard(path))
        return {.problem = hazard};
    Thumbnail thumbnail = decoded_thumbnail(path, side);
    if (!thumbnail.readable)
        return {.problem = QStringLiteral("не е снимка, която програмата може да прочете")};
    // Decoders differ on a file cut short: the window's fills in what is missing, FFmpeg's fails.
    try {
        if (!ad_pipeline::ffmpeg_decodes_picture(path))
            return {.problem =
                        QStringLiteral("е повредена или непълна: FFmpeg не може да я прочете")};
    } catch (const std::exception&) {
        // An FFmpeg that cannot be started is no fault of the photo: the job says what it is.
    }
    return {.problem = std::nullopt, .thumbnail = std::move(thumbnail.image)};
}

std::optional<QString> photo_problem(const QString& path) {
    return check_photo(path, CHECK_SIDE).problem;
}

std::optional<QString> logo_problem(const QString& path) {
    if (std::optional<QString> hazard = ad_pipeline::picture_hazard(path)) return hazard;
    const std::optional<ad_pipeline::LogoPicture> logo = ad_pipeline::read_logo_picture(path);
    if (logo && (logo->vector || both_read(path))) return std::nullopt;
    return QStringLiteral("не е лого, което програмата може да прочете");
}

bool readable_logo(const QString& path) { return !logo_problem(path); }

}  // namespace lumerio

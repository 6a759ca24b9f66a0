#include "steps/picture_cache.h"

#include "steps/picture.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <optional>

namespace ad_pipeline {
namespace {

// Changes whenever what decides a picture is put into its key differently.
constexpr int PICTURE_KEY_VERSION = 1;

// A step's arguments without the tool's own path, with stand-in names for its files: neither
// decides the picture.
QByteArray step_arguments(QStringList args) {
    args.removeFirst();
    return args.join(QChar(0)).toUtf8();
}

std::optional<QByteArray> content_hash(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) return std::nullopt;
    return hash.result();
}

// The key of a picture made by `arguments` from an input whose content hashes to `input`; nothing
// when the FFmpeg that makes it cannot be told. The arguments hold all a format changes in the
// picture (the frame's size in the composite's graph and in the zoom), so formats of one frame
// size share their pictures and no other format's are ever taken.
std::optional<QByteArray> picture_key(const char* kind, const QByteArray& arguments,
                                      const QString& input) {
    const std::optional<QByteArray> content = content_hash(input);
    const QByteArray ffmpeg = ffmpeg_version();
    if (!content || ffmpeg.isEmpty()) return std::nullopt;
    return QByteArrayLiteral("picture ") + kind + ", key version " +
           QByteArray::number(PICTURE_KEY_VERSION) + '\n' + ffmpeg + '\0' + arguments + '\0' +
           *content;
}

// Writes the picture kept under `key` to `out`; false when none is kept or it cannot be written
// (then the step makes it, and reports what stands in its way).
bool take_picture(JobCache& cache, const QByteArray& key, const QString& out) {
    const std::optional<QByteArray> picture = cache.take(Shelf::Pictures, key);
    if (!picture) return false;
    QSaveFile file(out);
    return file.open(QIODevice::WriteOnly) && file.write(*picture) == picture->size() &&
           file.commit();
}

void keep_picture(JobCache& cache, const QByteArray& key, const QString& made) {
    QFile file(made);
    if (file.open(QIODevice::ReadOnly)) cache.keep(Shelf::Pictures, key, file.readAll());
}

}  // namespace

bool make_composite_kept(QSize frame, const QString& image_path, const QString& out_png,
                         JobCache& cache) {
    if (!cache.used()) return make_composite(frame, image_path, out_png);
    const QFileInfo photo(image_path);
    const qint64 size = photo.size();
    const QDateTime modified = photo.lastModified();
    const std::optional<QByteArray> key =
        picture_key("composite",
                    step_arguments(make_composite_args(frame, QStringLiteral("photo"),
                                                       QStringLiteral("composite.png"))),
                    image_path);
    if (key && take_picture(cache, *key, out_png)) return true;
    if (!make_composite(frame, image_path, out_png)) return false;
    // A photo that changed while it was composed is not the one the key names.
    const QFileInfo after(image_path);
    if (key && after.size() == size && after.lastModified() == modified)
        keep_picture(cache, *key, out_png);
    return true;
}

bool make_slide_clip_kept(QSize frame, const QString& composite_png, double duration,
                          const QString& out_mp4, const QString& workdir, JobCache& cache,
                          const FractionFn& on_fraction) {
    if (!cache.used())
        return make_slide_clip(frame, composite_png, duration, out_mp4, workdir, on_fraction);
    const std::optional<QByteArray> key =
        picture_key("slide clip",
                    step_arguments(make_slide_clip_args(frame, QStringLiteral("composite.png"),
                                                        duration, QStringLiteral("slide.mp4"))),
                    composite_png);
    if (key && take_picture(cache, *key, out_mp4)) {
        if (on_fraction) on_fraction(1.0);
        return true;
    }
    if (!make_slide_clip(frame, composite_png, duration, out_mp4, workdir, on_fraction))
        return false;
    if (key) keep_picture(cache, *key, out_mp4);
    return true;
}

}  // namespace ad_pipeline

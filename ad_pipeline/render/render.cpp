#include "render/render.h"

#include "render/job_steps.h"
#include "render/render_steps.h"
#include "render/single_pass_way.h"
#include "render/step_by_step_way.h"
#include "steps/narration.h"
#include "steps/picture.h"
#include "util/disk_space.h"
#include "util/settings.h"
#include "util/tools.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace ad_pipeline {
namespace {

std::filesystem::path fs_path(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

[[noreturn]] void fail(const QString& what, const QString& where, const std::error_code& error) {
    throw std::runtime_error(
        (what + QStringLiteral(": ") + write_failure(where, error)).toStdString());
}

// Moves the finished video into place, replacing an earlier file. A rename cannot cross file
// systems; then the video is copied beside the target first, so the target is never left
// half-written.
void move_replacing(const QString& from, const QString& to) {
    std::error_code error;
    std::filesystem::rename(fs_path(from), fs_path(to), error);
    if (!error) return;
    if (error != std::errc::cross_device_link)
        fail(QStringLiteral("не може да се премести %1 в %2").arg(from, to), to, error);
    const QString part = to + QStringLiteral(".part");
    std::filesystem::copy_file(fs_path(from), fs_path(part),
                               std::filesystem::copy_options::overwrite_existing, error);
    if (!error) std::filesystem::rename(fs_path(part), fs_path(to), error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(fs_path(part), ignored);
        fail(QStringLiteral("не може да се премести %1 в %2").arg(from, to), to, error);
    }
    std::filesystem::remove(fs_path(from), error);
}

// Copies `from` to `to` with its access and modification times, writing the copy whole before it
// takes the place of `to`, so that a copy cut short (a full disk) never stands there. Returns the
// error text on failure.
std::optional<QString> copy_with_times(const QString& from, const QString& to) {
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) return source.errorString();
    QSaveFile copy(to);
    if (!copy.open(QIODevice::WriteOnly)) return write_failure(to, copy.errorString());
    constexpr qint64 CHUNK_BYTES = 1 << 20;
    for (QByteArray chunk = source.read(CHUNK_BYTES); !chunk.isEmpty();
         chunk = source.read(CHUNK_BYTES)) {
        if (copy.write(chunk) != chunk.size())
            return write_failure(to, copy.errorString(), chunk.size());
    }
    if (source.error() != QFileDevice::NoError) return source.errorString();
    if (!copy.commit()) return write_failure(to, copy.errorString());
    const QFileInfo original(from);
    QFile copied(to);
    if (!copied.open(QIODevice::ReadWrite) ||
        !copied.setFileTime(original.lastModified(), QFileDevice::FileModificationTime) ||
        !copied.setFileTime(original.lastRead(), QFileDevice::FileAccessTime)) {
        return copied.errorString();
    }
    return std::nullopt;
}

// A job that cannot fit on its disks is refused before it fills them: the message why, or nothing.
std::optional<QString> no_room_for(const RenderJob& job, const QString& out_path) {
    QStringList spoken_texts;
    for (const Segment& segment : job.segments) spoken_texts << segment.spoken;
    const JobSize size{.spoken = spoken_texts,
                       .photos = job.photos.size(),
                       .frame = job.format.frame,
                       .music = job.any_music,
                       .single_pass = job.options.single_pass,
                       .cache = !job.options.cache.folder.isEmpty()};
    return check_space(estimate_space(size), job.folder, QFileInfo(out_path).absolutePath(),
                       job.options.cache.folder);
}

// Moves the finished video from the job folder to `out_path`.
void deliver(const RenderJob& job, const QString& out_path) {
    try {
        make_folder(QFileInfo(out_path).absolutePath());
        move_replacing(job.final_video(), out_path);
    } catch (const std::runtime_error& error) {
        // Everything is made; the user must learn where.
        throw std::runtime_error((QString::fromUtf8(error.what()) +
                                  QStringLiteral(". Готовото видео е в %1.")
                                      .arg(QDir::toNativeSeparators(job.final_video())))
                                     .toStdString());
    }
    job.say(QStringLiteral("Готово: %1").arg(out_path));
}

// Copies the finished video into PUBLISH_READY_DIR; a copy that fails is only warned of.
void publish(const RenderJob& job, const QString& out_path) {
    const QString destination = QDir(PUBLISH_READY_DIR()).filePath(QFileInfo(out_path).fileName());
    std::optional<QString> error;
    if (!QDir().mkpath(PUBLISH_READY_DIR()))
        error = QStringLiteral("папката не може да се създаде");
    else
        error = copy_with_times(out_path, destination);
    if (error)
        job.say_problem(QStringLiteral("Предупреждение: неуспешно копиране в %1: %2")
                            .arg(PUBLISH_READY_DIR(), *error));
    else
        job.say(QStringLiteral("Копирано за публикуване: %1").arg(destination));
}

// Removes the job folder of a job that delivered its video, unless it is to be kept; a folder that
// cannot be removed is only warned of, since the video is made.
void clear_work(const RenderJob& job, const QString& out_path) {
    if (job.options.keep_work) return;
    if (const std::optional<QString> why = remove_job_folder(job.options.work_key, out_path))
        job.say_problem(
            QStringLiteral("Предупреждение: работната папка %1 не може да се изтрие: %2")
                .arg(QDir::toNativeSeparators(job.folder), *why));
}

// Ends a job refused before any work with the message why. The folder reserved for it goes too,
// unless something put files in it.
bool refuse(const RenderJob& job, const QString& why) {
    job.say_problem(why);
    remove_empty_job_folder(job.options.work_key);
    return false;
}

}  // namespace

bool render_ad(const Advert& advert, const QString& out_path, const RenderOptions& options) {
    const ThreadLineSink job_lines(options.observer.line, options.observer.problem);
    RenderJob job(advert, options);
    for (const QString& image : advert.images)
        if (!job.photos.contains(image))
            job.say_problem(QStringLiteral("Снимката „%1“ липсва и е пропусната.")
                                .arg(QDir::toNativeSeparators(image)));
    if (job.photos.isEmpty())
        return refuse(job, QStringLiteral("Провал: нито една снимка не съществува."));
    // A logo that cannot be read would fail only the final run, after every slide is made.
    if (!advert.logo.isEmpty() && !job.logo)
        return refuse(job, QStringLiteral("ГРЕШКА: логото %1 не може да се прочете като картина "
                                          "(PNG, WebP, JPEG или SVG).")
                               .arg(QDir::toNativeSeparators(advert.logo)));
    make_folder(job.folder);
    if (const std::optional<QString> no_room = no_room_for(job, out_path))
        return refuse(job, *no_room);
    job.say(
        QStringLiteral("озвучавам %1 реплики (%2)...").arg(job.segments.size()).arg(advert.voice));

    // The steps in the order of a job that runs them one after another; each starts as soon as
    // the steps it needs have ended.
    const RenderWay& way = options.single_pass ? single_pass_way() : step_by_step_way();
    JobSteps steps(options.max_encodes, options.observer.progress);
    JobVoice speech = job_voice(job);
    const VoiceSteps voice = way.add_voice_steps(steps, job, speech);
    std::vector<JobSteps::Id> before_final{way.add_picture_step(steps, job, voice.planned),
                                           add_captions_step(steps, job, voice.planned)};
    const std::vector<JobSteps::Id> sound = add_sound_steps(steps, job, voice, way);
    before_final.insert(before_final.end(), sound.begin(), sound.end());
    add_final_step(steps, job, before_final, way);
    if (!steps.run()) return false;

    deliver(job, out_path);
    if (options.publish_ready) publish(job, out_path);
    clear_work(job, out_path);
    return true;
}

std::optional<QString> music_file_problem(const QString& path) {
    const QFileInfo file(path);
    const auto refused = [&path](const QString& why) {
        return QStringLiteral("Музикалният файл „%1“ не може да се използва: %2.")
            .arg(QDir::toNativeSeparators(path), why);
    };
    if (!file.exists()) return refused(QStringLiteral("файлът не съществува"));
    if (!file.isFile()) return refused(QStringLiteral("това не е файл"));
    if (file.size() == 0) return refused(QStringLiteral("файлът е празен"));
    const ToolOutput probe =
        run_reading({FFPROBE_BIN(), QStringLiteral("-v"), QStringLiteral("error"),
                     QStringLiteral("-show_entries"), QStringLiteral("stream=codec_type"),
                     QStringLiteral("-of"), QStringLiteral("csv=p=0"), file.absoluteFilePath()});
    if (!probe.ok)
        return refused(
            QStringLiteral("FFmpeg не може да го прочете (не е звуков файл или е "
                           "повреден)"));
    if (!probe.out.contains(QStringLiteral("audio")))
        return refused(QStringLiteral("във файла няма звук"));
    return std::nullopt;
}

bool save_first_frame(const QString& video, const QString& out_png) {
    // Named bare in its own folder for the image writer's sake, as make_composite does.
    const QFileInfo out(out_png);
    return run(save_first_frame_args(QFileInfo(video).absoluteFilePath(), out.fileName()),
               out.absolutePath());
}

}  // namespace ad_pipeline

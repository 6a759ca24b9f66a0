#include "util/disk_space.h"

#include "util/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStorageInfo>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#ifdef _WIN32
#define NOMINMAX
#include <windows.h>
#endif

namespace ad_pipeline {
namespace {

constexpr qint64 MIB = 1024 * 1024;
// Less than this free and a disk counts as full: no tool or file gets far on it.
constexpr qint64 LEAST_FREE = MIB;

// What a job writes, per second of the advert and per photo.
// Seconds a character of text takes to speak, slower than any of the voices (about 0.065).
constexpr double SECONDS_PER_CHAR = 0.08;
// 44.1 kHz, 16-bit stereo: every sound file of the voice track and the music bed.
constexpr qint64 WAV_BYTES_PER_SECOND = 44'100 * 2 * 2;
// Sound files of that rate a job keeps: the lines as spoken (less, counted whole), padded, and
// joined; with music also the four chords, which together last as long, the bed and its filtered
// copy.
constexpr int WAV_FILES = 3;
constexpr int MUSIC_WAV_FILES = 3;
// 4 Mbit/s, about three times what the slides of a busy photo take.
constexpr qint64 VIDEO_BYTES_PER_SECOND = 500'000;
// Encoded videos of the whole length: the slide clips, their join and the final run; a single pass
// writes the final run only.
constexpr int VIDEO_FILES = 3;
// A composite is one PNG frame step by step, never much more than its raw pixels, and its raw
// pixels in a single pass.
constexpr qint64 COMPOSITE_BYTES_PER_PIXEL = 3;
// Join lists, the caption script and what the tools write beside their output.
constexpr qint64 RESERVE_BYTES = 16 * MIB;

// The nearest folder of `path` that exists, the path itself when it is one.
QString existing_folder(const QString& path) {
    QFileInfo info(QFileInfo(path).absoluteFilePath());
    while (!info.isDir() && !info.isRoot()) {
        const QString parent = info.absolutePath();
        if (parent == info.absoluteFilePath()) break;
        info.setFile(parent);
    }
    return info.absoluteFilePath();
}

QString system_no_space_text() {
#ifdef _WIN32
    return qt_error_string(ERROR_DISK_FULL);
#else
    return qt_error_string(ENOSPC);
#endif
}

}  // namespace

QString no_space_text() { return QStringLiteral("няма място на диска"); }

bool says_no_space(const QString& text) {
    // FFmpeg writes the C library's English text whatever the language of the system, the system's
    // own messages may be in its language.
    return text.contains(QLatin1String("No space left on device"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("not enough space on the disk"), Qt::CaseInsensitive) ||
           text.contains(system_no_space_text(), Qt::CaseInsensitive);
}

bool out_of_space(const QString& path, qint64 wanted) {
    const QStorageInfo disk(existing_folder(path));
    const qint64 free = disk.isValid() ? disk.bytesAvailable() : -1;
    return free >= 0 && free < std::max(wanted, LEAST_FREE);
}

QString system_reason(const QString& reason) {
    // The system's words for the failures a user meets most, as the C library spells them.
    static const std::pair<std::errc, const char*> COMMON[] = {
        {std::errc::read_only_file_system, "дискът е само за четене"},
        {std::errc::is_a_directory, "на това място има папка"},
        {std::errc::permission_denied, "няма права за запис"},
        {std::errc::operation_not_permitted, "няма права за запис"},
        {std::errc::filename_too_long, "името е твърде дълго"},
        {std::errc::no_such_file_or_directory, "папката не съществува"},
    };
    for (const auto& [error, bulgarian] : COMMON)
        if (reason.compare(QString::fromLocal8Bit(std::make_error_code(error).message()),
                           Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(bulgarian);
    return QStringLiteral("системата съобщава: ") + reason;
}

QString write_failure(const QString& path, const QString& reason, qint64 wanted) {
    return says_no_space(reason) || out_of_space(path, wanted) ? no_space_text()
                                                               : system_reason(reason);
}

QString write_failure(const QString& path, const std::error_code& error) {
    if (error == std::errc::no_space_on_device) return no_space_text();
    return write_failure(path, QString::fromLocal8Bit(error.message()));
}

QString describe_size(qint64 bytes) {
    const QLocale bulgarian(QLocale::Bulgarian, QLocale::Bulgaria);
    const double mib = static_cast<double>(bytes) / MIB;
    if (mib >= 1024.0) return bulgarian.toString(mib / 1024.0, 'f', 1) + QStringLiteral(" ГБ");
    return bulgarian.toString(mib, 'f', mib < 10.0 ? 1 : 0) + QStringLiteral(" МБ");
}

SpaceNeeds estimate_space(const JobSize& job) {
    double seconds = 0.0;
    for (const QString& line : job.spoken)
        seconds += static_cast<double>(line.toUcs4().size()) * SECONDS_PER_CHAR + TAIL_PAD;
    if (!job.spoken.isEmpty()) seconds += static_cast<double>(job.spoken.size() - 1) * GAP;
    const auto per_second = [seconds](qint64 bytes) {
        return static_cast<qint64>(seconds * static_cast<double>(bytes));
    };
    const int wav_files = WAV_FILES + (job.music ? MUSIC_WAV_FILES : 0);
    const qint64 composites =
        job.photos * qint64{job.frame.width()} * job.frame.height() * COMPOSITE_BYTES_PER_PIXEL;
    SpaceNeeds needs;
    needs.destination = per_second(VIDEO_BYTES_PER_SECOND);
    needs.work = per_second(wav_files * WAV_BYTES_PER_SECOND) + composites + RESERVE_BYTES;
    needs.work += per_second((job.single_pass ? 1 : VIDEO_FILES) * VIDEO_BYTES_PER_SECOND);
    if (job.cache) {
        // The lines as spoken and, step by step, the composites and slide clips.
        needs.cache = per_second(WAV_BYTES_PER_SECOND);
        if (!job.single_pass) needs.cache += composites + per_second(VIDEO_BYTES_PER_SECOND);
    }
    return needs;
}

std::optional<QString> check_space(const SpaceNeeds& needs, const QString& job_folder,
                                   const QString& destination, const QString& cache_folder) {
    struct Disk {
        QString folder;  // the folder named to the user
        QStorageInfo info;
        qint64 needed = 0;
    };
    const auto disk_of = [](const QString& folder) {
        return Disk{folder, QStorageInfo(existing_folder(folder)), 0};
    };
    const auto same_disk = [](const Disk& a, const Disk& b) {
        return a.info.isValid() && b.info.isValid() && a.info.rootPath() == b.info.rootPath();
    };
    Disk work = disk_of(job_folder);
    work.needed = needs.work;
    Disk out = disk_of(destination);
    out.needed = same_disk(work, out) ? 0 : needs.destination;
    if (!cache_folder.isEmpty() && same_disk(work, disk_of(cache_folder)))
        work.needed += needs.cache;
    for (const Disk& disk : {work, out}) {
        if (!disk.info.isValid() || disk.needed == 0) continue;
        const qint64 free = disk.info.bytesAvailable();
        if (free < 0 || free >= disk.needed) continue;
        return QStringLiteral(
                   "Няма достатъчно място на диска: в «%1» са свободни %2, а рекламата "
                   "иска около %3.")
            .arg(QDir::toNativeSeparators(disk.folder), describe_size(free),
                 describe_size(disk.needed));
    }
    return std::nullopt;
}

}  // namespace ad_pipeline

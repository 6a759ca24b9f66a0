#include "render/job_folder.h"

#include "util/disk_space.h"
#include "util/settings.h"

#include <QDir>
#include <QFileInfo>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace ad_pipeline {
namespace {

[[noreturn]] void cannot_create(const QString& path) {
    QString message =
        QStringLiteral("не може да се създаде папка %1").arg(QDir::toNativeSeparators(path));
    if (out_of_space(path)) message += QStringLiteral(": ") + no_space_text();
    throw std::runtime_error(message.toStdString());
}

#ifdef _WIN32
constexpr Qt::CaseSensitivity PATH_CASE = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity PATH_CASE = Qt::CaseSensitive;
#endif

// Only a job's own folder is ever removed: its key is one name, never a path.
bool names_a_job_folder(const QString& work_key) {
    return !work_key.isEmpty() && !work_key.contains(QLatin1Char('/')) &&
           !work_key.contains(QLatin1Char('\\'));
}

// Whether `path` lies inside `folder`, by their names as given or through links.
bool lies_in(const QString& path, const QString& folder) {
    const auto inside = [](const QString& file, const QString& dir) {
        return !file.isEmpty() && !dir.isEmpty() &&
               file.startsWith(dir + QLatin1Char('/'), PATH_CASE);
    };
    const QFileInfo file(path);
    const QFileInfo dir(folder);
    return inside(QDir::cleanPath(file.absoluteFilePath()),
                  QDir::cleanPath(dir.absoluteFilePath())) ||
           inside(file.canonicalFilePath(), dir.canonicalFilePath());
}

}  // namespace

void make_folder(const QString& path) {
    if (!QDir().mkpath(path)) cannot_create(path);
}

QString job_folder(const QString& work_key) {
    return QDir(WORK_ROOT()).filePath(QStringLiteral("_work_") + work_key);
}

QString reserve_work_key(const QString& work_key) {
    make_folder(WORK_ROOT());
    for (int number = 1;; ++number) {
        const QString key =
            number == 1 ? work_key : QStringLiteral("%1_%2").arg(work_key).arg(number);
        const QString folder = job_folder(key);
        // mkdir without parents fails when the folder exists, also when another process has just
        // made it: the creation itself is the test, with no moment between the two.
        if (QDir().mkdir(folder)) return key;
        if (!QFileInfo::exists(folder)) cannot_create(folder);
    }
}

std::optional<QString> remove_job_folder(const QString& work_key, const QString& video) {
    const QString folder = job_folder(work_key);
    if (!names_a_job_folder(work_key) || lies_in(video, folder)) return std::nullopt;
    // The standard library's removal follows no link, neither the folder's nor one inside it.
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(folder.toStdU16String()), error);
    if (!error) return std::nullopt;
    return system_reason(QString::fromLocal8Bit(error.message()));
}

void remove_empty_job_folder(const QString& work_key) {
    // The system removes a folder only when it is empty, in the same step as it checks.
    if (names_a_job_folder(work_key)) QDir().rmdir(job_folder(work_key));
}

}  // namespace ad_pipeline

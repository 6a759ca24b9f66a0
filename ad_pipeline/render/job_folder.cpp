#include "render/job_folder.h"

#include "util/disk_space.h"
#include "util/settings.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace ad_pipeline {
namespace {

[[noreturn]] void cannot_create(const QString& path) {
    QString message =
        QStringLiteral("не може да се създаде папка %1").arg(QDir::toNativeSeparators(path));
    if (out_of_space(path)) message += QStringLiteral(": ") + no_space_text();
    throw std::runtime_error(message.toStdString());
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

}  // namespace ad_pipeline

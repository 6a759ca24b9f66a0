/*
 * Works out the folders and tool commands once and keeps them in one shared record that the
 * getters below copy from. A getter called before init_settings runs it with no argument first.
 * Nothing here takes a lock around that record, so initialise it before other threads read it.
 */
#include "util/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace ad_pipeline {
namespace {

struct Settings {
    QString base_dir;
    QString work_root;
    QString publish_ready_dir;
    QString cache_dir;
    QString ffmpeg_bin;
    QString ffprobe_bin;
};

Settings& settings() {
    static Settings s;
    return s;
}

// An empty base_dir is the mark of settings not yet worked out.
const Settings& ready_settings() {
    if (settings().base_dir.isEmpty()) init_settings();
    return settings();
}

// Whether the program may keep its work beside itself. A folder without any write permission is
// read-only by intent, also for an administrator whom the system would let write anyway; the
// trial file catches what permissions do not show (a read-only mount, Windows' access lists).
bool may_write_in(const QString& dir) {
    const QFileInfo info(dir);
    if (!info.isDir() ||
        !(info.permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther)))
        return false;
    // The trial file is removed again when it goes out of scope, so the check leaves nothing
    // behind.
    QTemporaryFile trial(QDir(dir).filePath(QStringLiteral(".lumerio-XXXXXX")));
    return trial.open();
}

QString work_root_for(const QString& base_dir) {
    if (may_write_in(base_dir)) return QDir(base_dir).filePath(QStringLiteral("output"));
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    return QDir(videos).filePath(QStringLiteral("Лумерио"));
}

}  // namespace

void init_settings(const QString& base_dir) {
    Settings& s = settings();
    // Must be set before the tools are resolved: _resolve_bin reads it back through
    // ready_settings, which would start init_settings again while it is empty.
    s.base_dir = base_dir.isEmpty() ? QCoreApplication::applicationDirPath() : base_dir;
    s.work_root = work_root_for(s.base_dir);
    s.publish_ready_dir = QDir(s.work_root).filePath(QStringLiteral("ready_to_publish"));
    // Tests the argument, not s.base_dir, which is already filled in by now.
    s.cache_dir = base_dir.isEmpty()
                      ? QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
                      : QDir(base_dir).filePath(QStringLiteral("cache"));
    s.ffmpeg_bin = _resolve_bin(QStringLiteral("ffmpeg"));
    s.ffprobe_bin = _resolve_bin(QStringLiteral("ffprobe"));
}

QString _base_dir() { return ready_settings().base_dir; }
QString WORK_ROOT() { return ready_settings().work_root; }
QString PUBLISH_READY_DIR() { return ready_settings().publish_ready_dir; }
QString CACHE_DIR() { return ready_settings().cache_dir; }
QString FONTS_DIR() {
    // Looked up anew at each call, unlike the stored paths.
    const QString fonts = QDir(_base_dir()).filePath(QStringLiteral("fonts"));
    return QFileInfo(fonts).isDir() ? fonts : QString();
}
QString FFMPEG_BIN() { return ready_settings().ffmpeg_bin; }
QString FFPROBE_BIN() { return ready_settings().ffprobe_bin; }

QString _resolve_bin(const QString& name) {
#ifdef _WIN32
    const QString exe_name = name + QStringLiteral(".exe");
#else
    const QString& exe_name = name;
#endif
    // With base folder /opt/app on Linux, "ffmpeg" gives /opt/app/bin/ffmpeg if that is a file,
    // else plain "ffmpeg".
    const QString local = QDir(_base_dir()).filePath(QStringLiteral("bin/") + exe_name);
    return QFileInfo(local).isFile() ? QDir::toNativeSeparators(local) : name;
}

}  // namespace ad_pipeline

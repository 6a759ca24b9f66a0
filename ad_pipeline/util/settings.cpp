#include "util/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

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

}  // namespace

void init_settings(const QString& base_dir) {
    Settings& s = settings();
    s.base_dir = base_dir.isEmpty() ? QCoreApplication::applicationDirPath() : base_dir;
    s.work_root = base_dir.isEmpty() ? _program_work_root(s.base_dir)
                                     : QDir(base_dir).filePath(QStringLiteral("output"));
    s.publish_ready_dir = QDir(s.work_root).filePath(QStringLiteral("ready_to_publish"));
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

QString _program_work_root(const QString& program_dir) {
    // Whether the folder may be written says nothing here: an administrator may write anywhere,
    // and an installed program could land in any prefix. The marker is laid down by the build
    // alone, so only a build folder or a copy made to run in place has it.
    if (QFileInfo(QDir(program_dir).filePath(QLatin1String(PORTABLE_MARKER))).isFile())
        return QDir(program_dir).filePath(QStringLiteral("output"));
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    return QDir(videos).filePath(QStringLiteral("Лумерио"));
}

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

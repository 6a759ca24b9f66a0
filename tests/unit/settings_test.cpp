#include "util/settings.h"

#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ad_pipeline;
using test_support::ScopedBaseDir;
using test_support::write_script;

TEST(settings, each_tool_is_found_in_bin_beside_the_program_else_on_the_path) {
    QTemporaryDir base;
    {
        ScopedBaseDir scoped(base.path());
        EXPECT_EQ(FFMPEG_BIN(), QStringLiteral("ffmpeg"));
        EXPECT_EQ(FFPROBE_BIN(), QStringLiteral("ffprobe"));
        EXPECT_EQ(WORK_ROOT(), base.filePath(QStringLiteral("output")));
        EXPECT_EQ(PUBLISH_READY_DIR(), base.filePath(QStringLiteral("output/ready_to_publish")));
        EXPECT_FALSE(QDir(WORK_ROOT()).exists());
    }
    write_script(base.filePath(QStringLiteral("bin")), QStringLiteral("ffmpeg"),
                 QStringLiteral("exit 0"));
    ScopedBaseDir scoped(base.path());
    EXPECT_EQ(FFMPEG_BIN(), base.filePath(QStringLiteral("bin/ffmpeg")));
    EXPECT_EQ(FFPROBE_BIN(), QStringLiteral("ffprobe"));
}

#ifndef _WIN32
TEST(settings, an_installed_program_keeps_its_work_in_the_videos_folder_whoever_runs_it) {
    QTemporaryDir home;
    const QByteArray saved_home = qgetenv("HOME");
    const QByteArray saved_config = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    QTemporaryDir program;
    const QString marker = program.filePath(QLatin1String(PORTABLE_MARKER));
    const QFile::Permissions writable = QFile::permissions(program.path());
    const QFile::Permissions read_only =
        QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup;
    struct Case {
        const char* name;
        bool portable;  // the build's marker beside the program
        QFile::Permissions program_folder;
        const char* user_dirs;  // the desktop's list of the user's folders; none when empty
        QString work_root;
    };
    // Whether the program's folder may be written decides nothing: an administrator may write
    // anywhere.
    const Case cases[] = {
        {"a build folder", true, writable, "", program.filePath("output")},
        {"a build folder without write permission", true, read_only, "",
         program.filePath("output")},
        {"installed, the desktop names the videos folder", false, read_only,
         "XDG_VIDEOS_DIR=\"$HOME/Видео\"\n", home.filePath("Видео/Лумерио")},
        {"installed, no list of folders", false, read_only, "", home.filePath("Videos/Лумерио")},
        {"installed in a folder its user may write", false, writable, "",
         home.filePath("Videos/Лумерио")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(home.filePath("config")).removeRecursively();
        if (*c.user_dirs != '\0')
            test_support::write_bytes(home.filePath("config/user-dirs.dirs"), c.user_dirs);
        if (c.portable)
            test_support::write_bytes(marker, "");
        else
            QFile::remove(marker);
        ASSERT_TRUE(QFile::setPermissions(program.path(), c.program_folder));
        EXPECT_EQ(_program_work_root(program.path()), c.work_root);
        ASSERT_TRUE(QFile::setPermissions(program.path(), writable));
        EXPECT_FALSE(QDir(c.work_root).exists());  // made by the first job that needs it
    }
    qputenv("HOME", saved_home);
    if (saved_config.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", saved_config);
}
#endif

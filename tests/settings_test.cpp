/*
 * Checks that tool and output paths follow the base folder: after it changes they are worked out
 * anew, and each tool is looked up by itself. Asking for the output path must not create it.
 */
#include "settings.h"

#include "test_support.h"

#include <QDir>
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
    // Only ffmpeg gets a script, so ffprobe must still fall back to its bare name.
    write_script(base.filePath(QStringLiteral("bin")), QStringLiteral("ffmpeg"),
                 QStringLiteral("exit 0"));
    ScopedBaseDir scoped(base.path());
    EXPECT_EQ(FFMPEG_BIN(), base.filePath(QStringLiteral("bin/ffmpeg")));
    EXPECT_EQ(FFPROBE_BIN(), QStringLiteral("ffprobe"));
}

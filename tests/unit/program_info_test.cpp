// What the programs say about themselves: the version and licence, and FFmpeg's version and licence
// read from its own answer.
#include "common/program_info.h"

#include "util/settings.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace lumerio;

TEST(program_info, the_version_is_the_builds_and_leads_the_version_text) {
    EXPECT_EQ(program_version(), LUMERIO_VERSION);
    const QStringList lines = version_text("lumerio-render").split('\n');
    EXPECT_EQ(lines.first(), QString("lumerio-render ") + LUMERIO_VERSION);
    EXPECT_TRUE(lines.at(2).contains("GPL-3.0-or-later")) << lines.at(2).toStdString();
}

TEST(program_info, ffmpegs_licence_follows_its_build) {
    struct Case {
        const char* configuration;
        const char* licence;
    };
    const Case cases[] = {
        {"--prefix=/usr --enable-libass", "LGPL-2.1-or-later"},
        {"--enable-version3 --enable-libass", "LGPL-3.0-or-later"},
        {"--prefix=/usr --enable-gpl --enable-libx264", "GPL-2.0-or-later"},
        {"--enable-gpl --enable-version3", "GPL-3.0-or-later"},
        {"--enable-gpl --enable-nonfree --enable-libfdk-aac",
         "несвободен (nonfree): не може да се дава на други"},
        {"--enable-gpl-like", "LGPL-2.1-or-later"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configuration);
        const QString output =
            QString(
                "ffmpeg version 7.1-static Copyright (c) 2000-2024 the FFmpeg developers\n"
                "built with gcc 12\n"
                "configuration: %1\n"
                "libavutil      59. 39.100 / 59. 39.100\n")
                .arg(c.configuration);
        const std::optional<Component> ffmpeg = ffmpeg_component(output);
        ASSERT_TRUE(ffmpeg.has_value());
        EXPECT_EQ(ffmpeg->name, "FFmpeg 7.1-static");
        EXPECT_EQ(ffmpeg->licence, c.licence);
    }
    EXPECT_FALSE(ffmpeg_component("").has_value());
    EXPECT_FALSE(ffmpeg_component("ffprobe version 5.1\nconfiguration: --enable-gpl\n"));
}

TEST(program_info, the_real_ffmpeg_is_recognised) {
    QProcess ffmpeg;
    ffmpeg.start(ad_pipeline::FFMPEG_BIN(), {"-version"});
    ASSERT_TRUE(ffmpeg.waitForFinished(30000));
    const QString output = QString::fromLocal8Bit(ffmpeg.readAllStandardOutput());
    const std::optional<Component> found = ffmpeg_component(output);
    ASSERT_TRUE(found.has_value()) << output.toStdString();
    EXPECT_TRUE(output.startsWith("ffmpeg version " + found->name.mid(QString("FFmpeg ").size())));
    EXPECT_TRUE(found->licence.endsWith("-or-later")) << found->licence.toStdString();
}

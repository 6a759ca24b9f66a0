/*
 * Checks how a job's work folder is named, claimed and removed, by calling the functions and then
 * looking at the disk. Each test first points the base directory at a temporary folder, so the
 * paths the functions work out land there. A key goes through reserve_work_key, which makes the
 * folder and returns the key it settled on; job_folder turns a key into a path, and the two remove
 * functions take the key again at the end of a job.
 */
#include "render/job_folder.h"

#include "support/test_support.h"
#include "util/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace ad_pipeline;

TEST(job_folder, a_key_whose_folder_exists_moves_to_the_next_free_number) {
    QTemporaryDir base;
    test_support::ScopedBaseDir scoped(base.path());
    const QDir output(base.filePath("output"));
    // Working out the path must not create the folder: the reservation below still gets the key
    // without a number.
    EXPECT_EQ(job_folder("video_20250131_142501"), output.filePath("_work_video_20250131_142501"));

    EXPECT_EQ(reserve_work_key("video_20250131_142501"), "video_20250131_142501");
    EXPECT_TRUE(output.exists("_work_video_20250131_142501"));
    EXPECT_EQ(reserve_work_key("video_20250131_142501"), "video_20250131_142501_2");
    // Whatever stands in a key's place, left by an earlier run or not a folder at all, is passed.
    ASSERT_TRUE(output.mkdir("_work_video_20250131_142501_3"));
    // The bare key, _2, _3 and this plain file at _4 are now taken, so the next reservation must
    // give _5. A test for folders alone would stop at _4.
    test_support::write_bytes(output.filePath("_work_video_20250131_142501_4"), "a file");
    EXPECT_EQ(reserve_work_key("video_20250131_142501"), "video_20250131_142501_5");
    EXPECT_TRUE(output.exists("_work_video_20250131_142501_5"));
}

TEST(job_folder, jobs_of_the_same_second_each_get_a_folder_of_their_own) {
    QTemporaryDir base;
    test_support::ScopedBaseDir scoped(base.path());
    constexpr int JOBS = 8;
    // Sized before the threads start and not resized after, so each thread can write through a
    // reference to its own element without a lock.
    std::vector<QString> keys(JOBS);
    {
        std::vector<std::thread> threads;
        for (QString& key : keys)
            threads.emplace_back([&key] { key = reserve_work_key("video_20250131_142501"); });
        // Joined before the keys are read; a thread still joinable when destroyed would also end
        // the program.
        for (std::thread& thread : threads) thread.join();
    }
    std::sort(keys.begin(), keys.end());
    // std::unique compares neighbours only, hence the sort; it returns the end when no two keys
    // are equal.
    EXPECT_EQ(std::unique(keys.begin(), keys.end()), keys.end());
    EXPECT_EQ(QDir(base.filePath("output")).entryList({"_work_*"}, QDir::Dirs).size(), JOBS);
}

TEST(job_folder, a_work_folder_that_cannot_be_made_raises_naming_it) {
    QTemporaryDir base;
    test_support::ScopedBaseDir scoped(base.path());
    // With a plain file named "output" in the way, no folder can be made beneath that path.
    test_support::write_bytes(base.filePath("output"), "a file where the work folder belongs");
    try {
        reserve_work_key("video_20250131_142501");
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(QString::fromUtf8(error.what()),
                  "не може да се създаде папка " + QDir::toNativeSeparators(WORK_ROOT()));
    }
}

TEST(job_folder, a_finished_jobs_folder_goes_whole_unless_it_holds_the_video) {
    QTemporaryDir base;
    test_support::ScopedBaseDir scoped(base.path());
    const QString key = "video_20250131_142501";
    const QDir job(job_folder(key));
    const QDir outside(base.filePath("другаде"));
    struct Case {
        const char* name;
        QString video;  // where the job delivered its video
        bool removed;
    };
    const Case cases[] = {
        {"the video in the work folder", QDir(WORK_ROOT()).filePath(key + ".mp4"), true},
        {"the video in the job folder", job.filePath("реклама.mp4"), false},
#ifndef _WIN32
        {"the video in the job folder through a link", base.filePath("връзка/реклама.mp4"), false},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes the job folder anew along with its subfolder, since the round before left neither.
        ASSERT_TRUE(job.mkpath("вътре"));
        test_support::write_bytes(job.filePath("вътре/seg_0.wav"), "a line");
        test_support::write_bytes(outside.filePath("снимка.jpg"), "the user's");
#ifndef _WIN32
        // Links are removed as links: what they lead to is no part of the job.
        ASSERT_TRUE(QFile::link(outside.path(), job.filePath("снимки")));
        // The result is not checked: from the second round on the link already exists, and it
        // still leads to the same path.
        QFile::link(job.path(), base.filePath("връзка"));
#endif
        test_support::write_bytes(c.video, "the video");
        // No error is expected whether the folder goes or is kept for the video, so the checks on
        // the disk tell the two apart.
        EXPECT_EQ(remove_job_folder(key, c.video), std::nullopt);
        EXPECT_EQ(QFileInfo::exists(job.path()), !c.removed);
        EXPECT_EQ(test_support::read_file(c.video), "the video");
        EXPECT_EQ(test_support::read_file(outside.filePath("снимка.jpg")), "the user's");
        // Clears a folder that was kept; otherwise the next round could not make its link inside
        // it.
        QDir(job.path()).removeRecursively();
    }
}

TEST(job_folder, only_a_jobs_own_folder_is_removed_and_a_refused_jobs_only_when_empty) {
    QTemporaryDir base;
    test_support::ScopedBaseDir scoped(base.path());
    const QString video = base.filePath("реклама.mp4");
    // A key that is a path names no job folder.
    const QDir nested(job_folder("a/b"));
    ASSERT_TRUE(nested.mkpath("."));
    EXPECT_EQ(remove_job_folder("a/b", video), std::nullopt);
    remove_empty_job_folder("a/b");
    EXPECT_TRUE(nested.exists());
    EXPECT_EQ(remove_job_folder("", video), std::nullopt);
    EXPECT_TRUE(QDir(WORK_ROOT()).exists());

    const QString key = reserve_work_key("video_20250131_142501");
    test_support::write_bytes(QDir(job_folder(key)).filePath("бележка.txt"), "a file");
    remove_empty_job_folder(key);
    EXPECT_TRUE(QFileInfo::exists(QDir(job_folder(key)).filePath("бележка.txt")));
    QFile::remove(QDir(job_folder(key)).filePath("бележка.txt"));
    remove_empty_job_folder(key);
    EXPECT_FALSE(QFileInfo::exists(job_folder(key)));

#ifndef _WIN32
    // A link in a job folder's place goes as a link.
    const QDir outside(base.filePath("другаде"));
    test_support::write_bytes(outside.filePath("снимка.jpg"), "the user's");
    ASSERT_TRUE(QFile::link(outside.path(), job_folder(key)));
    EXPECT_EQ(remove_job_folder(key, video), std::nullopt);
    // Asks about the link itself, because exists() would follow it to the folder outside.
    EXPECT_FALSE(QFileInfo(job_folder(key)).isSymLink());
    EXPECT_EQ(test_support::read_file(outside.filePath("снимка.jpg")), "the user's");
#endif
}

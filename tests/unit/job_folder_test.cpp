/*
 * Checks how a job claims its work folder. reserve_work_key creates _work_ plus the key under the
 * output folder and returns the key it got, numbered from _2 upwards when the name is taken. Each
 * test first points the base directory at a temporary folder, so reservations land there.
 */
#include "render/job_folder.h"

#include "support/test_support.h"
#include "util/settings.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace ad_pipeline;

TEST(job_folder, a_key_whose_folder_exists_moves_to_the_next_free_number) {
    QTemporaryDir base;
    test_support::ScopedBaseDir scoped(base.path());
    const QDir output(base.filePath("output"));
    EXPECT_EQ(job_folder("video_20250131_142501"), output.filePath("_work_video_20250131_142501"));

    // Getting the key back unchanged also shows that job_folder above only names the folder: had
    // it created one, this would return _2.
    EXPECT_EQ(reserve_work_key("video_20250131_142501"), "video_20250131_142501");
    EXPECT_TRUE(output.exists("_work_video_20250131_142501"));
    EXPECT_EQ(reserve_work_key("video_20250131_142501"), "video_20250131_142501_2");
    // Whatever stands in a key's place, left by an earlier run or not a folder at all, is passed.
    ASSERT_TRUE(output.mkdir("_work_video_20250131_142501_3"));
    test_support::write_bytes(output.filePath("_work_video_20250131_142501_4"), "a file");
    EXPECT_EQ(reserve_work_key("video_20250131_142501"), "video_20250131_142501_5");
    EXPECT_TRUE(output.exists("_work_video_20250131_142501_5"));
}

TEST(job_folder, jobs_of_the_same_second_each_get_a_folder_of_their_own) {
    QTemporaryDir base;
    test_support::ScopedBaseDir scoped(base.path());
    constexpr int JOBS = 8;
    std::vector<QString> keys(JOBS);
    {
        std::vector<std::thread> threads;
        // Each thread writes only its own element, and the vector got its full size beforehand, so
        // the references stay valid.
        for (QString& key : keys)
            threads.emplace_back([&key] { key = reserve_work_key("video_20250131_142501"); });
        for (std::thread& thread : threads) thread.join();
    }
    // std::unique compares neighbours only, hence the sort; it returns the end iterator when
    // nothing was repeated.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::unique(keys.begin(), keys.end()), keys.end());
    EXPECT_EQ(QDir(base.filePath("output")).entryList({"_work_*"}, QDir::Dirs).size(), JOBS);
}

TEST(job_folder, a_work_folder_that_cannot_be_made_raises_naming_it) {
    QTemporaryDir base;
    test_support::ScopedBaseDir scoped(base.path());
    // A plain file named output stops the folder of that name from being created.
    test_support::write_bytes(base.filePath("output"), "a file where the work folder belongs");
    try {
        reserve_work_key("video_20250131_142501");
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(QString::fromUtf8(error.what()),
                  "не може да се създаде папка " + QDir::toNativeSeparators(WORK_ROOT()));
    }
}

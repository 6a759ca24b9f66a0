/*
 * Checks two ways of handing data from working threads to a reader. LogQueue keeps every piece
 * until take_all empties it, while ProgressSlot holds a single value that a later put replaces and
 * take removes.
 */
#include "window/job_handoff.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace lumerio;

TEST(job_handoff, pieces_from_several_threads_stay_whole_and_in_order) {
    constexpr int THREADS = 4;
    constexpr int LINES = 500;
    LogQueue queue;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t, &queue] {
            for (int i = 0; i < LINES; ++i) {
                queue.put(QStringLiteral("нишка %1 ред %2 — с дълъг текст\n")
                              .arg(t)
                              .arg(i)
                              .toStdString());
            }
        });
    }
    // The reader takes while the writers put.
    std::vector<std::string> pieces = queue.take_all();
    for (std::thread& thread : threads) thread.join();
    // After the join no writer is left, so this second take gets whatever the first one missed.
    const std::vector<std::string> rest = queue.take_all();
    pieces.insert(pieces.end(), rest.begin(), rest.end());

    ASSERT_EQ(pieces.size(), static_cast<std::size_t>(THREADS * LINES));
    // A new key starts at 0, so each thread's lines must count up from 0, however the threads
    // interleave.
    std::map<int, int> next_line;
    for (const std::string& piece : pieces) {
        const QString text = QString::fromStdString(piece);
        const QStringList words = text.split(QLatin1Char(' '));
        // Eight words, with the dash as one of them, put the thread number at index 1 and the line
        // number at index 3.
        ASSERT_EQ(words.size(), 8) << piece;
        ASSERT_TRUE(text.endsWith(QStringLiteral("с дълъг текст\n"))) << piece;
        const int thread = words[1].toInt();
        EXPECT_EQ(words[3].toInt(), next_line[thread]++) << piece;
    }
    EXPECT_TRUE(queue.take_all().empty());
}

TEST(job_handoff, the_window_gets_only_the_newest_progress_and_each_once) {
    using ad_pipeline::Step;
    ProgressSlot slot;
    EXPECT_FALSE(slot.take());
    slot.put({.step = Step::Voice, .overall = 0.1});
    slot.put({.step = Step::Photo, .overall = 0.2});
    const std::optional<ad_pipeline::Progress> taken = slot.take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->step, Step::Photo);
    EXPECT_EQ(taken->overall, 0.2);
    EXPECT_FALSE(slot.take());
}

#include "window/queue_writer.h"

#include "util/progress.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace lumerio;

TEST(queue_writer, each_write_is_one_piece_and_empty_writes_are_dropped) {
    LogQueue queue;
    QueueWriter writer(queue);
    writer.write("один\n");
    writer.write("");
    writer.flush();
    writer.write("два");
    EXPECT_EQ(queue.take_all(), (std::vector<std::string>{"один\n", "два"}));
    EXPECT_TRUE(queue.take_all().empty());
}

TEST(queue_writer, behind_cout_it_gets_the_engine_lines_whole) {
    LogQueue queue;
    std::streambuf* const original = std::cout.rdbuf();
    {
        QueueWriter writer(queue);
        const CoutRedirect redirect(&writer);
        ad_pipeline::write_progress(QStringLiteral("[video_1] Стъпка 1"));
        std::cout << "" << 'x' << std::flush;
        std::cout.write("", 0);
        ad_pipeline::write_progress(QStringLiteral("ГРЕШКА: ffmpeg"));
    }
    EXPECT_EQ(std::cout.rdbuf(), original);
    EXPECT_EQ(queue.take_all(),
              (std::vector<std::string>{"[video_1] Стъпка 1\n", "x", "ГРЕШКА: ffmpeg\n"}));
}

TEST(queue_writer, cout_is_given_back_after_an_exception) {
    LogQueue queue;
    std::streambuf* const original = std::cout.rdbuf();
    try {
        QueueWriter writer(queue);
        const CoutRedirect redirect(&writer);
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(std::cout.rdbuf(), original);
}

TEST(queue_writer, pieces_from_several_threads_stay_whole_and_in_order) {
    constexpr int THREADS = 4;
    constexpr int LINES = 500;
    LogQueue queue;
    QueueWriter writer(queue);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t, &writer] {
            for (int i = 0; i < LINES; ++i) {
                writer.write(QStringLiteral("нишка %1 ред %2 — с дълъг текст\n")
                                 .arg(t)
                                 .arg(i)
                                 .toStdString());
            }
        });
    }
    // The reader takes while the writers put.
    std::vector<std::string> pieces = queue.take_all();
    for (std::thread& thread : threads) thread.join();
    const std::vector<std::string> rest = queue.take_all();
    pieces.insert(pieces.end(), rest.begin(), rest.end());

    ASSERT_EQ(pieces.size(), static_cast<std::size_t>(THREADS * LINES));
    std::map<int, int> next_line;
    for (const std::string& piece : pieces) {
        const QString text = QString::fromStdString(piece);
        const QStringList words = text.split(QLatin1Char(' '));
        ASSERT_EQ(words.size(), 8) << piece;
        ASSERT_TRUE(text.endsWith(QStringLiteral("с дълъг текст\n"))) << piece;
        const int thread = words[1].toInt();
        EXPECT_EQ(words[3].toInt(), next_line[thread]++) << piece;
    }
}

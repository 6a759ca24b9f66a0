/*
 * Checks how the engine starts its outside tools and reports on them, along with the small text
 * and file helpers around that. The tests of the fixture put a shell script in ffmpeg's place, so
 * that arguments, error output and exit status are under their control; the ones on silence,
 * joining and durations run the real tools. Three outcomes are told apart: success, a tool that
 * ran and failed (false and a printed report), and a tool that could not be started (an exception
 * and nothing printed).
 */
#include "tools.h"

#include "narration.h"
#include "settings.h"
#include "test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

#ifdef __linux__
#include <sys/resource.h>
#endif

using namespace ad_pipeline;
using test_support::CoutCapture;
using test_support::read_file;
using test_support::ScopedBaseDir;
using test_support::write_script;

TEST(tools, numbers_are_written_shortest_with_a_point) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {.value = 220.0, .text = "220.0"},
        {.value = 0.35, .text = "0.35"},
        {.value = 261.63, .text = "261.63"},
        {.value = 0.25, .text = "0.25"},
        {.value = 0.0, .text = "0.0"},
        {.value = 2.5, .text = "2.5"},
        {.value = 1e-5, .text = "0.00001"},
        {.value = 10.0 / 3, .text = "3.3333333333333335"},    // 17 significant digits
        {.value = 0.1 + 0.2, .text = "0.30000000000000004"},  // 17
        {.value = 4.35, .text = "4.35"},
        {.value = 8.2 / 3, .text = "2.733333333333333"},  // 16
        {.value = 5.596, .text = "5.596"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fmt_num(c.value), QString::fromLatin1(c.text));
        // The text must read back as the very same double, which is why 0.1 + 0.2 may not be
        // shortened to 0.3.
        EXPECT_EQ(fmt_num(c.value).toDouble(), c.value);
    }
    // An integer argument gets no point, while the double 220.0 keeps its ".0".
    EXPECT_EQ(fmt_num(25), QStringLiteral("25"));
    EXPECT_EQ(fmt_num(0), QStringLiteral("0"));
}

TEST(tools, last_chars_counts_code_points) {
    const QString emoji = QString::fromUtf8("😀");  // two UTF-16 units, one character
    EXPECT_EQ(last_chars(QStringLiteral("абв") + emoji, 2), QStringLiteral("в") + emoji);
    // Counting UTF-16 units would keep only the second half of the emoji's surrogate pair here.
    EXPECT_EQ(last_chars(emoji + emoji, 1), emoji);
    EXPECT_EQ(last_chars(QStringLiteral("ab"), 5), QStringLiteral("ab"));
    EXPECT_EQ(last_chars(QString(), 5), QString());
}

// Fixture that puts a shell script in ffmpeg's place. The settings are global, so TearDown resets
// them for the next test; it runs before `base` is destroyed and takes the folder with it.
class tools_stand_in : public testing::Test {
protected:
    QTemporaryDir base;
    QString bin_dir() const { return base.filePath(QStringLiteral("bin")); }
    // Installs bin/ffmpeg with `body` and points the engine at it.
    void stand_in_ffmpeg(const QString& body) {
        write_script(bin_dir(), QStringLiteral("ffmpeg"), body);
        ad_pipeline::init_settings(base.path());
    }
    void TearDown() override { ad_pipeline::init_settings(); }
};

TEST_F(tools_stand_in, arguments_reach_the_tool_unaltered) {
    // The script writes each argument on a line of its own into a file beside itself,
    // bin/ffmpeg.args, since "$0" is its own path.
    stand_in_ffmpeg(
        QStringLiteral("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\""));
    const QStringList args{QStringLiteral("-y"),
                           QStringLiteral("/tmp/папка с интервали/снимка.jpg"),
                           QStringLiteral("it's \"quoted\""),
                           QStringLiteral("-dash-first"),
                           QStringLiteral("$HOME `id` ; | & *"),
                           QStringLiteral("back\\slash {braces}")};
    // $HOME, the backquotes and the quotes must arrive as typed; a shell between the engine and
    // the tool would have expanded them or split the words.
    EXPECT_TRUE(run(QStringList{FFMPEG_BIN()} + args));
    EXPECT_EQ(QString::fromUtf8(read_file(bin_dir() + QStringLiteral("/ffmpeg.args"))),
              args.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

TEST_F(tools_stand_in, a_failing_run_reports_the_command_and_the_last_1500_characters) {
    // 2000 characters of two-, three- and four-byte UTF-8, so that bytes, UTF-16 units and
    // characters all differ.
    QString text;
    // One round is 4 characters, 5 UTF-16 units and 11 bytes, which makes 2000, 2500 and 5500 in
    // all; the last 1500 characters are 375 whole rounds.
    for (int i = 0; i < 500; ++i) text += QString::fromUtf8("жи€😀");
    QFile err(base.filePath(QStringLiteral("err.txt")));
    ASSERT_TRUE(err.open(QIODevice::WriteOnly));
    err.write(text.toUtf8());
    err.close();
    // Printing the text from a file spares the script from having to quote it.
    stand_in_ffmpeg(QStringLiteral("cat '%1' >&2; exit 1").arg(err.fileName()));

    CoutCapture out;
    EXPECT_FALSE(run({FFMPEG_BIN(), QStringLiteral("-i"), QStringLiteral("в х.mp3")}));
    const QString expected_tail = last_chars(text, 1500);
    // The expectation comes from the engine's own last_chars, so its length is counted here
    // independently, in code points.
    EXPECT_EQ(expected_tail.toUcs4().size(), 1500);
    EXPECT_EQ(out.text(), QStringLiteral("ГРЕШКА: %1 -i в х.mp3\n").arg(FFMPEG_BIN()) +
                              expected_tail + QLatin1Char('\n'));
}

TEST_F(tools_stand_in, error_output_is_decoded_with_replacement_characters) {
    // \377 is the byte 0xFF, which cannot occur in UTF-8; it becomes U+FFFD and the letters around
    // it survive.
    stand_in_ffmpeg(QStringLiteral("printf 'a\\377b' >&2; exit 3"));
    CoutCapture out;
    EXPECT_FALSE(run({FFMPEG_BIN()}));
    EXPECT_EQ(out.text(), QStringLiteral("ГРЕШКА: %1\na\uFFFDb\n").arg(FFMPEG_BIN()));
}

TEST_F(tools_stand_in, a_failing_run_with_no_error_output_reports_an_empty_line) {
    stand_in_ffmpeg(QStringLiteral("exit 1"));
    CoutCapture out;
    EXPECT_FALSE(run({FFMPEG_BIN(), QStringLiteral("-y")}));
    // The second line break ends the empty error text, so the report keeps its two parts even when
    // the tool wrote nothing.
    EXPECT_EQ(out.text(), QStringLiteral("ГРЕШКА: %1 -y\n\n").arg(FFMPEG_BIN()));
}

TEST_F(tools_stand_in, a_tool_killed_by_a_signal_is_a_failure) {
    // $$ is the script's own process id, so the tool ends by signal 9 instead of returning an exit
    // code.
    stand_in_ffmpeg(QStringLiteral("echo dying >&2; kill -9 $$"));
    CoutCapture out;
    EXPECT_FALSE(run({FFMPEG_BIN()}));
    // Of the two line breaks after "dying" one is echo's and one the report's: the error text is
    // not trimmed.
    EXPECT_EQ(out.text(), QStringLiteral("ГРЕШКА: %1\ndying\n\n").arg(FFMPEG_BIN()));
}

#ifdef __linux__
TEST_F(tools_stand_in, a_tool_runs_below_the_programs_priority) {
    // Without arguments, nice prints the niceness it runs at.
    stand_in_ffmpeg(QStringLiteral("nice > \"$0.nice\""));
    ASSERT_TRUE(run({FFMPEG_BIN()}));
    // Ten steps nicer than this process but at most 19, the limit on Linux: 0 gives 10, and 12
    // gives 19.
    const int expected = std::min(getpriority(PRIO_PROCESS, 0) + 10, 19);
    EXPECT_EQ(read_file(bin_dir() + QStringLiteral("/ffmpeg.nice")).trimmed().toInt(), expected);
}
#endif

TEST(tools, a_tool_that_cannot_be_started_raises_naming_it) {
    // A local ffprobe that may not be run is reported, not passed over for the system's.
    QTemporaryDir base;
    const QString local_probe = base.filePath(QStringLiteral("bin/ffprobe"));
    write_script(base.filePath(QStringLiteral("bin")), QStringLiteral("ffprobe"), QString());
    // write_script has just made the file executable; with no execute bit left, even root cannot
    // start it.
    QFile::setPermissions(local_probe, QFileDevice::ReadOwner);
    // Declared after `base`, so the settings are back at their default before the folder is
    // removed.
    ScopedBaseDir scoped(base.path());
    const QString missing = QStringLiteral("/nonexistent/ffmpeg");
    struct Case {
        QString tool;
        std::function<void()> call;
    };
    // The second case asks for the length of a file that does not exist, which does not matter:
    // starting ffprobe fails first, and the message must name ffprobe.
    const Case cases[] = {
        {.tool = missing,
         .call =
             [&] {
                 run({missing, QStringLiteral("-y")});
             }},
        {.tool = local_probe, .call = [&] { get_duration(missing); }},
    };
    CoutCapture out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool.toStdString());
        try {
            c.call();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(QString::fromStdString(e.what()).startsWith(
                QStringLiteral("не може да се стартира %1: ").arg(c.tool)))
                << e.what();
        }
    }
    EXPECT_EQ(out.text(), QString());
}

TEST(tools, duration_of_an_unreadable_file_is_zero_and_silent) {
    QTemporaryDir dir;
    QFile text(dir.filePath(QStringLiteral("не е звук.wav")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("hello");
    text.close();
    CoutCapture out;
    // A missing file and a file that is no media both give 0, so a caller cannot tell them from
    // each other by the result.
    EXPECT_EQ(get_duration(dir.filePath(QStringLiteral("няма.wav"))), 0.0);
    EXPECT_EQ(get_duration(text.fileName()), 0.0);
    EXPECT_EQ(out.text(), QString());
}

TEST(tools, joining_one_file_writes_a_one_line_list_and_a_copy) {
    QTemporaryDir dir;
    ASSERT_TRUE(make_silence(0.5, dir.filePath(QStringLiteral("gap_0.wav"))));
    // The names are relative to the folder given as the third argument, and the list gets its
    // default name, as no fourth one is passed.
    EXPECT_TRUE(
        concat_files({QStringLiteral("gap_0.wav")}, QStringLiteral("voice.wav"), dir.path()));
    EXPECT_EQ(read_file(dir.filePath(QStringLiteral("concat_list.txt"))),
              QByteArrayLiteral("file 'gap_0.wav'\n"));
    EXPECT_NEAR(get_duration(dir.filePath(QStringLiteral("voice.wav"))), 0.5, 0.001);
}

TEST(tools, joining_files_keeps_their_order_and_total_length) {
    QTemporaryDir dir;
    ASSERT_TRUE(make_silence(0.5, dir.filePath(QStringLiteral("a.wav"))));
    ASSERT_TRUE(make_silence(0.25, dir.filePath(QStringLiteral("b.wav"))));
    EXPECT_TRUE(
        concat_files({QStringLiteral("a.wav"), QStringLiteral("b.wav"), QStringLiteral("a.wav")},
                     QStringLiteral("all.wav"), dir.path(), QStringLiteral("list.txt")));
    EXPECT_EQ(read_file(dir.filePath(QStringLiteral("list.txt"))),
              QByteArrayLiteral("file 'a.wav'\nfile 'b.wav'\nfile 'a.wav'\n"));
    // a.wav is joined twice: 0.5 + 0.25 + 0.5 = 1.25 s.
    EXPECT_NEAR(get_duration(dir.filePath(QStringLiteral("all.wav"))), 1.25, 0.001);
}

TEST(tools, a_join_list_that_cannot_be_written_raises) {
    CoutCapture out;
    EXPECT_THROW(concat_files({QStringLiteral("a.wav")}, QStringLiteral("b.wav"),
                              QStringLiteral("/nonexistent/folder")),
                 std::runtime_error);
    EXPECT_EQ(out.text(), QString());
}

TEST(tools, text_files_replace_the_old_one_whole_without_a_bom) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("списък.txt"));
    write_text_lines(path, {QStringLiteral("a much longer first version"), QString()});
    write_text_lines(path, {QStringLiteral("файл"), QString()});
    // The second version is shorter than the first, so leftovers of the old text would show; the
    // bytes are "файл" in UTF-8, and the empty string makes the blank line after it.
    EXPECT_EQ(read_file(path), QByteArrayLiteral("\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb\n\n"));
    write_text_lines(path, {});
    EXPECT_EQ(read_file(path), QByteArray());
}

TEST(tools, an_installed_observer_sees_every_finished_child) {
    QTemporaryDir dir;
    QList<ToolRun> runs;
    set_tool_observer([&runs](const ToolRun& run) { runs.append(run); });
    const QString wav = dir.filePath("gap.wav");
    ASSERT_TRUE(make_silence(1.0, wav));
    get_duration(wav);
    // An empty function removes the observer, so the next call is not recorded and the count stays
    // at 2. This must happen while `runs` still lives, as the observer holds a reference to it.
    set_tool_observer({});
    get_duration(wav);
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0].cmd, make_silence_args(1.0, wav));
    EXPECT_EQ(runs[1].cmd.first(), FFPROBE_BIN());
    for (const ToolRun& run : runs) EXPECT_LE(run.started, run.finished);
    // The children run one after the other, so the first has finished by the time the second
    // starts.
    EXPECT_LE(runs[0].finished, runs[1].started);
}

/*
 * Checks the helpers that start FFmpeg and ffprobe, follow an encode, measure and join sound files
 * and write small text files. The tests on tools_stand_in put a shell script in ffmpeg's place,
 * which lets them fix the exit status, the error output and the timing; others run the real tools.
 * CoutCapture helps tell the ways of failing apart: a failed run returns false and prints the
 * command, a tool that cannot start throws and prints nothing. The settings and the tool observer
 * outlive a test, so a test that changes them has to put them back.
 */
#include "util/tools.h"

#include "steps/narration.h"
#include "support/test_support.h"
#include "util/settings.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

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
        // Reading the text back must give the very same double. That is why 0.1 + 0.2 keeps 17
        // digits, being another number than 0.3, while 4.35 gets by with three.
        EXPECT_EQ(fmt_num(c.value).toDouble(), c.value);
    }
    // The type decides, not the value: an integer gets no decimal point, while the double 220.0
    // above keeps its ".0".
    EXPECT_EQ(fmt_num(25), QStringLiteral("25"));
    EXPECT_EQ(fmt_num(0), QStringLiteral("0"));
}

TEST(tools, last_chars_counts_code_points) {
    const QString emoji = QString::fromUtf8("😀");  // two UTF-16 units, one character
    // The text has four characters in five UTF-16 units. Counting units, the last two would be the
    // emoji alone; counting characters, the letter before it comes along.
    EXPECT_EQ(last_chars(QStringLiteral("абв") + emoji, 2), QStringLiteral("в") + emoji);
    EXPECT_EQ(last_chars(emoji + emoji, 1), emoji);
    EXPECT_EQ(last_chars(QStringLiteral("ab"), 5), QStringLiteral("ab"));
    EXPECT_EQ(last_chars(QString(), 5), QString());
}

TEST(tools, encode_progress_reads_the_time_of_ffmpegs_statistics) {
    struct Case {
        const char* name;
        double expected_seconds;
        std::vector<QByteArray> reads;
        std::vector<std::optional<double>> fractions;  // after each read
    };
    // A time counts once its line has ended in a carriage return or line feed, and a read tells
    // the last such time or nothing. 01:02:03.50 is 3723.5 s, half of 7447. Results stay within 0
    // and 1: 3.01 s of 3 gives 1.0, a negative time 0.0. With an expected length of zero there is
    // nothing to divide by, so the first time already means done.
    const Case cases[] = {
        {.name = "banner and stream lines tell no time",
         .expected_seconds = 3.0,
         .reads = {"ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers\n"
                   "  Stream #0:1: Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp\n"},
         .fractions = {std::nullopt}},
        {.name = "a record before the first packet",
         .expected_seconds = 3.0,
         .reads = {"frame=    1 fps=0.0 q=0.0 size=       0kB time=00:00:00.00 bitrate=N/A "
                   "speed=   0x    \r"},
         .fractions = {0.0}},
        {.name = "time=N/A tells nothing",
         .expected_seconds = 3.0,
         .reads = {"frame=    0 fps=0.0 q=0.0 size=N/A time=N/A bitrate=N/A speed=N/A    \r"},
         .fractions = {std::nullopt}},
        {.name = "a filter's line after a record leaves the record's time",
         .expected_seconds = 3.0,
         .reads = {"frame=   32 fps= 14 q=28.0 size=       0kB time=00:00:00.48 bitrate=   "
                   "0.8kbits/s speed=0.204x    \r[Parsed_ass_0 @ 0x5569ba722280] fontselect: "
                   "(DejaVu Sans, 700, 0) -> /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf, "
                   "0, DejaVuSans-Bold\n"},
         .fractions = {0.48 / 3.0}},
        {.name = "of several records in one read the last counts",
         .expected_seconds = 3.0,
         .reads = {"frame=   40 time=00:00:00.83 bitrate=0.5kbits/s\rframe=   49 "
                   "time=00:00:01.20 bitrate=0.3kbits/s\r"},
         .fractions = {1.2 / 3.0}},
        {.name = "a record cut in two waits for its end",
         .expected_seconds = 3.0,
         .reads = {"frame=   49 fps= 14 q=28.0 size=       0kB time=00:00:0",
                   "1.20 bitrate=   0.3kbits/s speed=0.353x    \r", ""},
         .fractions = {std::nullopt, 1.2 / 3.0, std::nullopt}},
        {.name = "a partial last line tells nothing yet",
         .expected_seconds = 3.0,
         .reads = {"frame=   69 time=00:00:01.99 bitrate=0.2kbits/s\rframe=   75 fps= 14 q=-1.0 "
                   "Lsize=     338kB time=00:00:03.01"},
         .fractions = {1.99 / 3.0}},
        {.name = "the last record ends with a line break, past the end",
         .expected_seconds = 3.0,
         .reads = {"frame=   75 fps= 14 q=-1.0 Lsize=     338kB time=00:00:03.01 bitrate= "
                   "918.3kbits/s speed=0.566x    \nvideo:282kB audio:53kB subtitle:0kB\n"},
         .fractions = {1.0}},
        {.name = "hours and minutes count",
         .expected_seconds = 7447.0,
         .reads = {"frame=93088 time=01:02:03.50 bitrate=N/A\r"},
         .fractions = {0.5}},
        {.name = "a time before zero is nothing done",
         .expected_seconds = 3.0,
         .reads = {"size=       0kB time=-00:00:00.02 bitrate=N/A\r"},
         .fractions = {0.0}},
        {.name = "another field ending in time= is not the time",
         .expected_seconds = 3.0,
         .reads = {"out_time=00:00:02.00\n"},
         .fractions = {std::nullopt}},
        {.name = "an encode of no length is done at its first time",
         .expected_seconds = 0.0,
         .reads = {"frame=    1 time=00:00:00.00 bitrate=N/A\r"},
         .fractions = {1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One reader serves all reads of a case, since it has to remember an unfinished line:
        // "00:00:0" and "1.20" only together make 1.2 s. The empty read after them tells nothing,
        // so a time is not repeated.
        EncodeProgress progress(c.expected_seconds);
        std::vector<std::optional<double>> fractions;
        for (const QByteArray& bytes : c.reads) fractions.push_back(progress.read(bytes));
        EXPECT_EQ(fractions, c.fractions);
    }
}

TEST(tools, encode_progress_follows_a_recorded_encode_however_its_output_is_split) {
    // FFmpeg's standard error of a final run 3 s long: the time stays at zero while the encoder
    // fills its look-ahead, then rises, and the last record passes the end.
    const QByteArray recorded = read_file(QStringLiteral(TEST_DATADIR "/ffmpeg_final_stderr.txt"));
    ASSERT_FALSE(recorded.isEmpty());
    const std::vector<double> told{0.0,      0.0,     0.0,      0.13 / 3, 0.48 / 3,
                                   0.83 / 3, 1.2 / 3, 1.62 / 3, 1.99 / 3, 1.0};
    // Single bytes cut every number and line; the last size hands over the whole recording at
    // once. The split may change how many fractions are told, but not the last one.
    for (const qsizetype size : {qsizetype{1}, qsizetype{7}, qsizetype{300}, recorded.size()}) {
        SCOPED_TRACE(size);
        EncodeProgress progress(3.0);
        std::vector<double> seen;
        for (qsizetype at = 0; at < recorded.size(); at += size)
            if (const std::optional<double> fraction =
                    progress.read(recorded.sliced(at, std::min(size, recorded.size() - at))))
                seen.push_back(*fraction);
        if (size == 1) {
            EXPECT_EQ(seen, told);  // every record in a read of its own
        }
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), 1.0);
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        // Larger reads can hold several records and tell only the last, so values may be skipped,
        // but none may appear that the byte-by-byte run does not know.
        for (const double fraction : seen)
            EXPECT_NE(std::find(told.begin(), told.end(), fraction), told.end()) << fraction;
    }
}

// Runs the engine against a shell script in place of ffmpeg. Each test gets a new fixture and so
// its own temporary folder. A script finds its own path in $0, and the files it writes next to
// itself, such as ffmpeg.args, are how it reports back.
class tools_stand_in : public testing::Test {
protected:
    QTemporaryDir base;
    QString bin_dir() const { return base.filePath(QStringLiteral("bin")); }
    // Installs bin/ffmpeg with `body` and points the engine at it.
    void stand_in_ffmpeg(const QString& body) {
        write_script(bin_dir(), QStringLiteral("ffmpeg"), body);
        ad_pipeline::init_settings(base.path());
    }
    // Goes back to the default settings even when an assertion ended the test early. The temporary
    // folder is deleted afterwards, with the fixture, so the settings no longer point into it by
    // then.
    void TearDown() override { ad_pipeline::init_settings(); }
};

TEST_F(tools_stand_in, arguments_reach_the_tool_unaltered) {
    stand_in_ffmpeg(
        QStringLiteral("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\""));
    // No argument contains a line break, so one line per argument shows exactly where each begins
    // and ends. A shell between the program and the tool would expand $HOME or split at the
    // blanks.
    const QStringList args{QStringLiteral("-y"),
                           QStringLiteral("/tmp/папка с интервали/снимка.jpg"),
                           QStringLiteral("it's \"quoted\""),
                           QStringLiteral("-dash-first"),
                           QStringLiteral("$HOME `id` ; | & *"),
                           QStringLiteral("back\\slash {braces}")};
    EXPECT_TRUE(run(QStringList{FFMPEG_BIN()} + args));
    EXPECT_EQ(QString::fromUtf8(read_file(bin_dir() + QStringLiteral("/ffmpeg.args"))),
              args.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

TEST_F(tools_stand_in, a_failing_run_reports_the_command_and_the_last_1500_characters) {
    // 500 letters the report must leave out, then 1500 characters of two-, three- and four-byte
    // UTF-8 to keep, so that bytes, UTF-16 units and characters all differ.
    const QString dropped(500, QChar(u'ь'));
    QString tail;
    // Each group is 4 characters, 5 UTF-16 units and 11 bytes, so 375 groups make 1500 characters,
    // 1875 units and 4125 bytes. A limit counted in units or bytes would cut the tail short.
    for (int i = 0; i < 375; ++i) tail += QString::fromUtf8("жи€😀");
    QFile err(base.filePath(QStringLiteral("err.txt")));
    ASSERT_TRUE(err.open(QIODevice::WriteOnly));
    err.write((dropped + tail).toUtf8());
    err.close();
    stand_in_ffmpeg(QStringLiteral("cat '%1' >&2; exit 1").arg(err.fileName()));

    CoutCapture out;
    EXPECT_FALSE(run({FFMPEG_BIN(), QStringLiteral("-i"), QStringLiteral("в х.mp3")}));
    EXPECT_EQ(out.text(), QStringLiteral("ГРЕШКА: %1 -i в х.mp3\n").arg(FFMPEG_BIN()) + tail +
                              QLatin1Char('\n'));
}

TEST_F(tools_stand_in, error_output_is_decoded_with_replacement_characters) {
    // Octal 377 is the byte 0xFF, which never occurs in UTF-8, so one replacement character has to
    // stand between the two letters.
    stand_in_ffmpeg(QStringLiteral("printf 'a\\377b' >&2; exit 3"));
    CoutCapture out;
    EXPECT_FALSE(run({FFMPEG_BIN()}));
    EXPECT_EQ(out.text(), QStringLiteral("ГРЕШКА: %1\na\uFFFDb\n").arg(FFMPEG_BIN()));
}

TEST_F(tools_stand_in, an_encode_tells_its_progress_while_it_runs) {
    // The stand-in writes one record, then waits until that record has been heard before it writes
    // the last one; a run that read standard error only at the end would wait in vain.
    stand_in_ffmpeg(QStringLiteral(
        "printf 'frame=   25 fps=0.0 q=28.0 size=0kB time=00:00:01.00 bitrate=N/A speed=1x    \\r' "
        ">&2\n"
        "i=0; while [ ! -e \"$0.heard\" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
        "[ -e \"$0.heard\" ] || exit 1\n"
        "printf 'frame=  100 Lsize=10kB time=00:00:04.00 bitrate=1kbits/s    \\nvideo:10kB\\n' "
        ">&2"));
    std::vector<double> heard;
    QFile flag(bin_dir() + QStringLiteral("/ffmpeg.heard"));
    // The first fraction creates the file the script is waiting for; isOpen() keeps the second
    // from opening it again. The script waits at most 400 times 0.05 s, about 20 s, and then exits
    // with 1, so a missing report fails the test instead of hanging it.
    const EncodeWatch watch{.seconds = 4.0, .on_fraction = [&](double fraction) {
                                heard.push_back(fraction);
                                if (!flag.isOpen()) flag.open(QIODevice::WriteOnly);
                            }};
    CoutCapture out;
    EXPECT_TRUE(run({FFMPEG_BIN()}, {}, watch));
    EXPECT_EQ(heard, (std::vector<double>{0.25, 1.0}));
    EXPECT_EQ(out.text(), QString());
}

TEST_F(tools_stand_in, a_failing_run_with_no_error_output_reports_an_empty_line) {
    stand_in_ffmpeg(QStringLiteral("exit 1"));
    CoutCapture out;
    EXPECT_FALSE(run({FFMPEG_BIN(), QStringLiteral("-y")}));
    EXPECT_EQ(out.text(), QStringLiteral("ГРЕШКА: %1 -y\n\n").arg(FFMPEG_BIN()));
}

TEST_F(tools_stand_in, a_tool_killed_by_a_signal_is_a_failure) {
    // The shell kills itself, so the run ends by a signal and not by an exit of its own. Its echo
    // ends with a line break and the report adds one more, hence the blank line.
    stand_in_ffmpeg(QStringLiteral("echo dying >&2; kill -9 $$"));
    CoutCapture out;
    EXPECT_FALSE(run({FFMPEG_BIN()}));
    EXPECT_EQ(out.text(), QStringLiteral("ГРЕШКА: %1\ndying\n\n").arg(FFMPEG_BIN()));
}

// The empty loop in the script leaves the last argument, the output path, in $last. exec turns the
// shell into sleep, so killing the tool leaves no child behind that would still run.
TEST_F(tools_stand_in, a_stopped_job_kills_its_tool_and_removes_what_it_was_writing) {
    // Writes a little, says it has, and would then take a minute.
    stand_in_ffmpeg(
        QStringLiteral("for last; do :; done\n"
                       "echo partial > \"$last\"; touch \"$0.writing\"; exec sleep 60"));
    const QString out = base.filePath(QStringLiteral("клип.mp4"));
    const QString earlier = base.filePath(QStringLiteral("по-ранен.mp4"));
    test_support::write_bytes(earlier, "an earlier file");
    JobStop stop;
    // The stop is raised from another thread because run() blocks this one. Waiting for the marker
    // file makes sure the partial output exists by then, so its removal can be checked.
    std::thread stopper([&] {
        while (!QFile::exists(bin_dir() + QStringLiteral("/ffmpeg.writing")))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop.raise();
    });
    CoutCapture log;
    {
        const WatchJobStop watch(stop);
        EXPECT_FALSE(run({FFMPEG_BIN(), QStringLiteral("-y"), out}));
        stopper.join();
        // Once stopped, no tool starts: not even one whose output is already there.
        EXPECT_FALSE(run({FFMPEG_BIN(), QStringLiteral("-y"), earlier}));
        EXPECT_EQ(get_duration(earlier), 0.0);
    }
    EXPECT_FALSE(QFile::exists(out));
    // The refused run named this file as its output too, but it never began to write, so the file
    // must survive.
    EXPECT_EQ(read_file(earlier), "an earlier file");
    EXPECT_EQ(log.text(), QString()) << "a stopped tool is no failure to report";
    // Other threads and later runs do not watch that stop.
    stand_in_ffmpeg(QStringLiteral("exit 0"));
    EXPECT_TRUE(run({FFMPEG_BIN()}));
}

#ifdef __linux__
TEST_F(tools_stand_in, a_tool_runs_below_the_programs_priority) {
    stand_in_ffmpeg(QStringLiteral("nice > \"$0.nice\""));
    ASSERT_TRUE(run({FFMPEG_BIN()}));
    // Without an operand nice prints the niceness it runs at. The tool is expected 10 above this
    // process, with 19, the highest niceness on Linux, as the limit: 0 gives 10, 15 gives 19.
    const int expected = std::min(getpriority(PRIO_PROCESS, 0) + 10, 19);
    EXPECT_EQ(read_file(bin_dir() + QStringLiteral("/ffmpeg.nice")).trimmed().toInt(), expected);
}
#endif

TEST(tools, a_tool_that_cannot_be_started_raises_naming_it) {
    // A local ffprobe that may not be run is reported, not passed over for the system's.
    QTemporaryDir base;
    const QString local_probe = base.filePath(QStringLiteral("bin/ffprobe"));
    write_script(base.filePath(QStringLiteral("bin")), QStringLiteral("ffprobe"), QString());
    // With no execute bit at all, starting the file fails even for root.
    QFile::setPermissions(local_probe, QFileDevice::ReadOwner);
    ScopedBaseDir scoped(base.path());
    const QString missing = QStringLiteral("/nonexistent/ffmpeg");
    struct Case {
        QString tool;
        std::function<void()> call;
    };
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
    // A missing file and one that is not sound both give zero, so a caller cannot tell them apart
    // from the result. Unlike with a failed run(), nothing is printed.
    EXPECT_EQ(get_duration(dir.filePath(QStringLiteral("няма.wav"))), 0.0);
    EXPECT_EQ(get_duration(text.fileName()), 0.0);
    EXPECT_EQ(out.text(), QString());
}

TEST(tools, a_wav_files_header_tells_its_length_as_ffprobe_does) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QStringList format;  // output options after a tone of 1.2345678 s
    };
    // The rates, channel counts and sample widths change how many bytes make a second. With
    // bitexact FFmpeg leaves out the LIST chunk, which moves the sample data to another offset, so
    // the header cannot be read by fixed positions alone.
    const Case cases[] = {
        {"stereo 16 bits.wav", {"-ar", "44100", "-ac", "2"}},
        {"mono 8 bits.wav", {"-ar", "22050", "-ac", "1", "-c:a", "pcm_u8"}},
        {"six channels 32 bits.wav", {"-ar", "48000", "-ac", "6", "-c:a", "pcm_s32le"}},
        {"without a list chunk.wav", {"-ar", "11025", "-fflags", "+bitexact"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString wav = dir.filePath(QString::fromUtf8(c.name));
        test_support::ffmpeg(QStringList{"-f", "lavfi", "-i", "sine=duration=1.2345678"} +
                             c.format + QStringList{wav});
        // Both functions give 0.0 on failure, and two zeros would pass the comparison below.
        EXPECT_GT(get_wav_duration(wav), 1.2);
        EXPECT_EQ(get_wav_duration(wav), get_duration(wav));
    }
    const QString mp3 = dir.filePath("звук.mp3");
    test_support::ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", mp3});
    // Thirty bytes hold the 12-byte RIFF header, the 8 bytes that open the format chunk and 10
    // bytes of its fields, so the file ends before the format is complete.
    test_support::write_bytes(dir.filePath("отрязан.wav"),
                              test_support::read_file(dir.filePath("stereo 16 bits.wav")).left(30));
    for (const char* name : {"звук.mp3", "отрязан.wav", "няма.wav"}) {
        SCOPED_TRACE(name);
        // The MP3 does hold a second of sound: zero shows that get_wav_duration() does not fall
        // back on ffprobe for other formats.
        EXPECT_EQ(get_wav_duration(dir.filePath(QString::fromUtf8(name))), 0.0);
    }
}

TEST(tools, joining_one_file_writes_a_one_line_list_and_a_copy) {
    QTemporaryDir dir;
    ASSERT_TRUE(make_silence(0.5, dir.filePath(QStringLiteral("gap_0.wav"))));
    // The names are relative to the folder passed last, and the list is called concat_list.txt
    // when no name is given for it.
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
    // a.wav comes twice, so a repeated name must be joined again: 0.5 + 0.25 + 0.5 is 1.25 s. The
    // length would be the same in any order, which is why the list is compared as well.
    EXPECT_TRUE(
        concat_files({QStringLiteral("a.wav"), QStringLiteral("b.wav"), QStringLiteral("a.wav")},
                     QStringLiteral("all.wav"), dir.path(), QStringLiteral("list.txt")));
    EXPECT_EQ(read_file(dir.filePath(QStringLiteral("list.txt"))),
              QByteArrayLiteral("file 'a.wav'\nfile 'b.wav'\nfile 'a.wav'\n"));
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
    // Four letters of two bytes each, with no byte order mark before them. Every line gets its own
    // break, so the empty second line adds one more; an empty list gives an empty file.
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
    // Taking the observer out also ends the use of its reference to runs, which is gone once the
    // test returns. The duration read after this must leave runs at two entries.
    set_tool_observer({});
    get_duration(wav);
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0].cmd, make_silence_args(1.0, wav));
    EXPECT_EQ(runs[1].cmd.first(), FFPROBE_BIN());
    for (const ToolRun& run : runs) EXPECT_LE(run.started, run.finished);
    // make_silence() waits for its tool, so the first run has ended before the second one starts.
    EXPECT_LE(runs[0].finished, runs[1].started);
}

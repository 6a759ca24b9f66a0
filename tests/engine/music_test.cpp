/*
 * Checks the background music at two levels: argument lists and filter text compared as exact
 * strings, and real ffmpeg runs whose files are then probed. The step-by-step route runs four
 * chords, a join and a final filter pass, six commands in all, while the one-run route puts the
 * same work into a single filter graph. A comparison of samples ties the two routes together. The
 * fixture points the engine at a logging script in place of ffmpeg, so a test can count the
 * commands, read their order and make a chosen one fail.
 */
#include "steps/music.h"

#include "support/test_support.h"
#include "util/settings.h"
#include "util/tools.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace ad_pipeline;
using test_support::CoutCapture;
using test_support::probe_stream;
using test_support::read_file;

// The whole vector is compared, so the order of the arguments counts as much as their values.
TEST(music, chord_argument_vectors) {
    struct Case {
        double duration;
        const char* duration_text;
        // Duration minus the 0.4 s fade, held at zero: 2.5 gives 2.1, while 0.25 would give -0.15.
        // It is kept as text because "0" (held) and "0.0" (computed) are equal as numbers.
        const char* fade_out_text;
    };
    const Case cases[] = {
        {.duration = 2.5, .duration_text = "2.5", .fade_out_text = "2.1"},
        {.duration = 0.25, .duration_text = "0.25", .fade_out_text = "0"},  // negative -> 0
        {.duration = 0.4, .duration_text = "0.4", .fade_out_text = "0.0"},  // zero is not negative
        // The difference is written exactly as the double it is.
        {.duration = 4.325, .duration_text = "4.325", .fade_out_text = "3.9250000000000003"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duration_text);
        const QString d = QString::fromLatin1(c.duration_text);
        EXPECT_EQ(make_chord_wav_args(BG_CHORDS[0], c.duration, QStringLiteral("chord_0.wav")),
                  (QStringList{
                      FFMPEG_BIN(),
                      "-y",
                      "-f",
                      "lavfi",
                      "-i",
                      "sine=frequency=220.0:duration=" + d,
                      "-f",
                      "lavfi",
                      "-i",
                      "sine=frequency=261.63:duration=" + d,
                      "-f",
                      "lavfi",
                      "-i",
                      "sine=frequency=329.63:duration=" + d,
                      "-filter_complex",
                      QStringLiteral("[0:a][1:a][2:a]amix=inputs=3:duration=longest:normalize=1["
                                     "mx];[mx]afade=t=in:st=0:d=0.4,afade=t=out:st=%1:d=0.4[out]")
                          .arg(QString::fromLatin1(c.fade_out_text)),
                      "-map",
                      "[out]",
                      "-ar",
                      "44100",
                      "-ac",
                      "2",
                      "chord_0.wav"}));
    }
    // The inputs, the label list and the mix follow the number of tones.
    const QStringList two = make_chord_wav_args({440.0, 550.5}, 1.0, QStringLiteral("x.wav"));
    EXPECT_EQ(two.filter("sine=frequency="), (QStringList{"sine=frequency=440.0:duration=1.0",
                                                          "sine=frequency=550.5:duration=1.0"}));
    // Without the flag, indexOf gives -1 and value(0) is the program's name, so the comparison
    // fails instead of reading past the list.
    EXPECT_EQ(two.value(two.indexOf("-filter_complex") + 1),
              "[0:a][1:a]amix=inputs=2:duration=longest:normalize=1[mx];"
              "[mx]afade=t=in:st=0:d=0.4,afade=t=out:st=0.6:d=0.4[out]");
}

TEST(music, bed_filter_fades_out_over_the_last_1_2_seconds_with_two_decimals) {
    EXPECT_EQ(bg_music_filter(10.0),
              QStringLiteral("lowpass=f=2200,aecho=0.6:0.5:60:0.25,volume=2.5,"
                             "afade=t=in:st=0:d=1.0,afade=t=out:st=8.80:d=1.2"));
    struct Case {
        double total;
        const char* fade_out;
    };
    // Total minus 1.2, held at zero: 1.0 would give -0.2, and 12.345 gives 11.145, written 11.15.
    // Two fixed decimals make a held zero and an exact zero look the same here, unlike in the
    // chords.
    const Case cases[] = {{1.0, "0.00"},   {1.2, "0.00"},     {0.0, "0.00"},
                          {17.3, "16.10"}, {12.345, "11.15"}, {3.999, "2.80"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        EXPECT_TRUE(bg_music_filter(c.total).endsWith(
            QStringLiteral(",afade=t=out:st=%1:d=1.2").arg(QString::fromLatin1(c.fade_out))))
            << bg_music_filter(c.total).toStdString();
    }
}

// bin/ffmpeg beside a temporary program folder: logs every call (one line, arguments joined by
// spaces), fails on call `fail_on` (never when 0) and otherwise hands over to the real ffmpeg.
class music_stand_in : public testing::Test {
protected:
    QTemporaryDir base;
    // Apart from the program folder, so that it can be wiped between runs without losing the
    // script or its log.
    QTemporaryDir work;
    // The call is logged before the lines are counted, so the count includes the current call and
    // `fail_on` starts at 1; with 0 the test is never true. The count lives in the log file and
    // runs on between beds, so a test that makes several must delete the log to start again at
    // one. The real ffmpeg is found through PATH.
    void stand_in_ffmpeg(int fail_on) {
        test_support::write_script(
            base.filePath(QStringLiteral("bin")), QStringLiteral("ffmpeg"),
            QStringLiteral("printf '%s\\n' \"$*\" >> \"$0.log\"\n"
                           "[ \"$(wc -l < \"$0.log\")\" -eq %1 ] && { echo stand-in fails >&2; "
                           "exit 1; }\n"
                           "exec ffmpeg \"$@\"")
                .arg(fail_on));
        init_settings(base.path());
    }
    QStringList calls() const {
        return QString::fromUtf8(read_file(base.filePath(QStringLiteral("bin/ffmpeg.log"))))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The settings outlive the fixture, whose temporary folder is deleted after this. Without the
    // reset, later tests would look for ffmpeg in a folder that is gone.
    void TearDown() override { init_settings(); }
};

TEST_F(music_stand_in, a_ten_second_bed_is_four_chords_of_2_5_s_joined_and_faded_at_8_80) {
    stand_in_ffmpeg(0);
    CoutCapture out;
    EXPECT_EQ(make_bg_music(10.0, work.path()),
              std::optional<QString>(QStringLiteral("music.wav")));
    EXPECT_EQ(out.text(), QString());

    const QStringList log = calls();
    // Four chords, the join and the filter pass. It has to be an ASSERT, because the fixed indices
    // below would run past a shorter log.
    ASSERT_EQ(log.size(), 6);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const QString chord = QStringLiteral("chord_%1.wav").arg(i);
        EXPECT_TRUE(log[i].contains(
            QStringLiteral("sine=frequency=%1:duration=2.5").arg(fmt_num(BG_CHORDS[i][0]))));
        EXPECT_TRUE(log[i].contains(QStringLiteral("afade=t=out:st=2.1:d=0.4[out]")));
        // The space before the name makes sure it is a bare file name, not the end of a longer
        // path; the step therefore runs inside the work folder.
        EXPECT_TRUE(log[i].endsWith(QLatin1Char(' ') + chord)) << log[i].toStdString();
        const QString path = work.filePath(chord);
        EXPECT_NEAR(get_duration(path), 2.5, 0.001);
        // The join copies the streams without encoding, so the chords must agree in codec, sample
        // rate and channels.
        EXPECT_EQ(probe_stream(path, "a", "codec_name"), QStringLiteral("pcm_s16le"));
        EXPECT_EQ(probe_stream(path, "a", "sample_rate"), QStringLiteral("44100"));
        EXPECT_EQ(probe_stream(path, "a", "channels"), QStringLiteral("2"));
    }
    // The order of the list is the order in which the chords are heard.
    EXPECT_EQ(read_file(work.filePath(QStringLiteral("concat_music.txt"))),
              QByteArrayLiteral("file 'chord_0.wav'\nfile 'chord_1.wav'\nfile 'chord_2.wav'\n"
                                "file 'chord_3.wav'\n"));
    EXPECT_TRUE(log[4].endsWith(QStringLiteral(" -i concat_music.txt -c copy music_raw.wav")));
    EXPECT_NEAR(get_duration(work.filePath(QStringLiteral("music_raw.wav"))), 10.0, 0.001);
    EXPECT_TRUE(log[5].contains(QStringLiteral("afade=t=out:st=8.80:d=1.2")));

    const QString music = work.filePath(QStringLiteral("music.wav"));
    EXPECT_EQ(probe_stream(music, "a", "sample_rate"), QStringLiteral("44100"));
    EXPECT_EQ(probe_stream(music, "a", "channels"), QStringLiteral("2"));
    // The echo rings on for its 60 ms delay; the mix with the voice cuts that tail off.
    EXPECT_NEAR(get_duration(music), 10.0 + 0.06, 0.01);
}

// A chord of 1.0 / 4 = 0.25 s is shorter than its 0.4 s fade, and the bed of 1.0 s shorter than
// its 1.2 s fade, so both starts would be negative without the hold at zero.
TEST_F(music_stand_in, a_one_second_bed_starts_both_fade_outs_at_zero) {
    stand_in_ffmpeg(0);
    EXPECT_EQ(make_bg_music(1.0, work.path()), std::optional<QString>(QStringLiteral("music.wav")));
    const QStringList log = calls();
    ASSERT_EQ(log.size(), 6);
    // The space after the number ends the match, so that a longer one such as 0.2501 does not
    // pass.
    EXPECT_TRUE(log[0].contains(QStringLiteral("duration=0.25 ")));
    EXPECT_TRUE(log[0].contains(QStringLiteral("afade=t=out:st=0:d=0.4[out]")));
    EXPECT_TRUE(log[5].contains(QStringLiteral("afade=t=out:st=0.00:d=1.2")));
    EXPECT_NEAR(get_duration(work.filePath(QStringLiteral("music.wav"))), 1.0 + 0.06, 0.01);
}

TEST_F(music_stand_in, chord_length_is_rounded_to_the_thousandth) {
    // 4.002 / 4 is stored a hair below 1.0005, so it rounds down; 17.3 / 4 is 4.325.
    struct Case {
        double total;
        const char* chord;
    };
    // 7.77 / 4 is 1.9425 and 9.99 / 4 is 2.4975: both end in a 5, yet the first goes down and the
    // second up, so rounding each decimal half upwards would break this table.
    const Case cases[] = {{4.002, "duration=1.0 "},
                          {17.3, "duration=4.325 "},
                          {7.77, "duration=1.942 "},
                          {9.99, "duration=2.498 "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        // Fails the first chord at once: only its arguments matter here.
        stand_in_ffmpeg(1);
        // With the old log kept, the next case would begin at call 2, the script would not fail
        // and the whole bed would be made.
        QFile::remove(base.filePath(QStringLiteral("bin/ffmpeg.log")));
        CoutCapture out;
        EXPECT_EQ(make_bg_music(c.total, work.path()), std::nullopt);
        ASSERT_EQ(calls().size(), 1);
        EXPECT_TRUE(calls()[0].contains(QString::fromLatin1(c.chord))) << calls()[0].toStdString();
    }
}

TEST_F(music_stand_in, the_first_failing_step_ends_the_bed_with_nothing_after_the_report) {
    // Calls 1 to 4 are the chords, 5 the join and 6 the filter pass, so each step takes its turn
    // to fail.
    for (int fail_on = 1; fail_on <= 6; ++fail_on) {
        SCOPED_TRACE(fail_on);
        QDir(work.path()).removeRecursively();
        // removeRecursively deletes the folder itself as well, and the steps need it to run in.
        QDir().mkpath(work.path());
        QFile::remove(base.filePath(QStringLiteral("bin/ffmpeg.log")));
        stand_in_ffmpeg(fail_on);
        CoutCapture out;
        EXPECT_EQ(make_bg_music(1.0, work.path()), std::nullopt);
        const QStringList log = calls();
        EXPECT_EQ(log.size(), fail_on);  // nothing runs after the failure
        // The report is the full command line, then what the tool wrote to its error output. The
        // log holds only the arguments, so the program is put in front. The check above does not
        // stop the test, so value() guards against a log shorter than expected.
        EXPECT_EQ(out.text(), QStringLiteral("ГРЕШКА: %1 %2\nstand-in fails\n\n")
                                  .arg(FFMPEG_BIN(), log.value(fail_on - 1)));
        EXPECT_FALSE(QFile::exists(work.filePath(QStringLiteral("music.wav"))));
    }
}

TEST(music, the_bed_in_one_run_is_one_graph_of_the_same_chords_and_filter) {
    // A voice track of 10 s: chords of 2.5 s fading out at 2.1 s, the bed fading out at 8.80 s.
    QString graph;
    // The labels carry chord and tone, [c2t1] being the second tone of the third chord, so the
    // twelve sources stay distinct within one graph.
    for (int c = 0; c < 4; ++c) {
        for (int t = 0; t < 3; ++t)
            graph += QStringLiteral("sine=frequency=%1:duration=2.5[c%2t%3];")
                         .arg(fmt_num(BG_CHORDS[c][t]))
                         .arg(c)
                         .arg(t);
        graph += QStringLiteral(
                     "[c%1t0][c%1t1][c%1t2]amix=inputs=3:duration=longest:normalize=1,"
                     "afade=t=in:st=0:d=0.4,afade=t=out:st=2.1:d=0.4[chord%1];")
                     .arg(c);
    }
    // The concat filter takes the place of the list file and the join command, and the bed's
    // filters follow it in the same chain.
    graph +=
        "[chord0][chord1][chord2][chord3]concat=n=4:v=0:a=1,lowpass=f=2200,aecho=0.6:0.5:60:0.25,"
        "volume=2.5,afade=t=in:st=0:d=1.0,afade=t=out:st=8.80:d=1.2[bed]";
    EXPECT_EQ(bg_music_args(10.0, "music.wav"),
              (QStringList{FFMPEG_BIN(), "-y", "-filter_complex", graph, "-map", "[bed]", "-ar",
                           "44100", "-ac", "2", "music.wav"}));
    // The chords follow the rounding of the steps' own, fading in from the start.
    EXPECT_TRUE(bg_music_graph(17.3, "m").contains("sine=frequency=196.0:duration=4.325[c3t0];"));
    // The two ways of writing a held zero survive in the graph: "0" for a chord, "0.00" for the
    // bed.
    EXPECT_TRUE(bg_music_graph(1.0, "m").contains("afade=t=out:st=0:d=0.4[chord0];"));
    EXPECT_TRUE(bg_music_graph(1.0, "m").endsWith("afade=t=out:st=0.00:d=1.2[m]"));
}

TEST(music, the_bed_in_one_run_sounds_as_the_one_made_step_by_step) {
    // The first total does not divide evenly: 7.861043 / 4 rounds to 1.965, so the four chords
    // last 7.86 s, slightly less than the voice. The second total brings in the fades held at
    // zero.
    for (const double total : {7.861043, 1.0}) {
        SCOPED_TRACE(total);
        QTemporaryDir steps;
        QTemporaryDir one_run;
        ASSERT_EQ(make_bg_music(total, steps.path()), std::optional<QString>("music.wav"));
        ASSERT_EQ(make_bg_music_in_one_run(total, one_run.path()),
                  std::optional<QString>("music.wav"));
        const QString music = one_run.filePath("music.wav");
        EXPECT_EQ(probe_stream(music, "a", "sample_rate"), QStringLiteral("44100"));
        EXPECT_EQ(probe_stream(music, "a", "channels"), QStringLiteral("2"));
        // The steps keep 16 bits between them, the one run more: the same to the last bit or one.
        const QByteArray samples = test_support::pcm_samples(music);
        // Four bytes a frame, two channels of 16 bits. The echo's tail makes the bed longer than
        // the total, and this keeps the comparison below from passing on empty or cut-off sound.
        EXPECT_GT(samples.size(), 44100 * 4 * total);
        EXPECT_LE(test_support::largest_sample_difference(
                      samples, test_support::pcm_samples(steps.filePath("music.wav"))),
                  1);
        // The chords, the list and the raw join never reach the disk in this route.
        EXPECT_EQ(QDir(one_run.path()).entryList(QDir::Files), QStringList{"music.wav"});
    }
}

TEST_F(music_stand_in, a_bed_in_one_run_that_fails_is_nothing_after_the_report) {
    stand_in_ffmpeg(1);
    CoutCapture out;
    EXPECT_EQ(make_bg_music_in_one_run(10.0, work.path()), std::nullopt);
    // With a single command there is a single report, and it shows the whole graph as it was
    // passed.
    EXPECT_EQ(out.text(), QStringLiteral("ГРЕШКА: %1\nstand-in fails\n\n")
                              .arg(bg_music_args(10.0, "music.wav").join(' ')));
}

// A failing ffmpeg gives a printed report and an empty result, but a list that cannot be written
// throws and prints nothing, so a caller has two kinds of failure to handle.
TEST(music, a_join_list_that_cannot_be_written_raises) {
    QTemporaryDir work;
    // A folder in the list's place cannot be replaced by a file.
    ASSERT_TRUE(QDir(work.path()).mkdir(QStringLiteral("concat_music.txt")));
    CoutCapture out;
    EXPECT_THROW(make_bg_music(1.0, work.path()), std::runtime_error);
    EXPECT_EQ(out.text(), QString());
}

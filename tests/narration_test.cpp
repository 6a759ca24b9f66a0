/*
 * Checks the two FFmpeg steps that bring speech clips and pauses to one format: adding a short
 * tail to a clip and making a silent gap. One test compares the argument lists as text, and the
 * others run the tools on files in a temporary folder and measure what came out. The last shows
 * that a failed run returns false and prints both the command and FFmpeg's own message.
 */
#include "narration.h"

#include "settings.h"
#include "test_support.h"
#include "tools.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ad_pipeline;
using test_support::probe_stream;

TEST(narration, argument_vectors) {
    EXPECT_EQ(pad_audio_args(QStringLiteral("/j/seg_0_raw.mp3"), QStringLiteral("/j/seg_0.wav")),
              (QStringList{FFMPEG_BIN(), "-y", "-i", "/j/seg_0_raw.mp3", "-af", "apad=pad_dur=0.25",
                           "-ar", "44100", "-ac", "2", "/j/seg_0.wav"}));
    // GAP goes in as the constant and 0.35 is expected as text, so a changed constant fails here
    // too.
    EXPECT_EQ(
        make_silence_args(GAP, QStringLiteral("/j/gap_0.wav")),
        (QStringList{FFMPEG_BIN(), "-y", "-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo:d=0.35",
                     "-ar", "44100", "-ac", "2", "/j/gap_0.wav"}));
}

TEST(narration, padding_makes_a_stereo_44k_clip_a_quarter_second_longer) {
    QTemporaryDir dir;
    const QString mp3 = dir.filePath(QStringLiteral("реплика 0.mp3"));
    // The source is 22050 Hz mono, so the checks for 44100 Hz and two channels cannot pass on a
    // plain copy.
    test_support::ffmpeg(
        {"-f", "lavfi", "-i", "sine=frequency=440:duration=1.5", "-ar", "22050", "-ac", "1", mp3});
    const QString wav = dir.filePath(QStringLiteral("реплика 0.wav"));
    ASSERT_TRUE(pad_audio(mp3, wav));
    EXPECT_EQ(probe_stream(wav, "a", "sample_rate"), QStringLiteral("44100"));
    EXPECT_EQ(probe_stream(wav, "a", "channels"), QStringLiteral("2"));
    EXPECT_EQ(probe_stream(wav, "a", "codec_name"), QStringLiteral("pcm_s16le"));
    // The source tone lasts 1.5 s; the MP3's own container length is only an estimate.
    EXPECT_NEAR(get_duration(wav), 1.5 + TAIL_PAD, 0.01);
}

TEST(narration, silence_lasts_as_asked) {
    QTemporaryDir dir;
    // A dash, spaces, quotes and a dollar sign would be altered by a shell; the name must arrive
    // as one untouched argument.
    const QString wav = dir.filePath(QStringLiteral("-gap 'x' $y.wav"));
    ASSERT_TRUE(make_silence(GAP, wav));
    // 0.35 s at 44100 Hz is exactly 15435 samples, which allows the tight tolerance.
    EXPECT_NEAR(get_duration(wav), 0.35, 0.001);
    EXPECT_EQ(probe_stream(wav, "a", "sample_rate"), QStringLiteral("44100"));
    EXPECT_EQ(probe_stream(wav, "a", "channels"), QStringLiteral("2"));
}

TEST(narration, a_failing_pad_reports_and_returns_false) {
    QTemporaryDir dir;
    test_support::CoutCapture out;
    const QString missing = dir.filePath(QStringLiteral("няма.mp3"));
    EXPECT_FALSE(pad_audio(missing, dir.filePath(QStringLiteral("x.wav"))));
    const QStringList lines = out.text().split(QLatin1Char('\n'));
    EXPECT_EQ(lines.first(), QStringLiteral("ГРЕШКА: ") +
                                 pad_audio_args(missing, dir.filePath("x.wav")).join(' '));
    EXPECT_TRUE(out.text().contains(QStringLiteral("No such file or directory")))
        << out.text().toStdString();
}

#include "steps/burn_mux.h"

#include "core/format.h"
#include "steps/captions.h"
#include "support/test_support.h"
#include "util/settings.h"
#include "util/tools.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using namespace ad_pipeline;
using test_support::CoutCapture;
using test_support::probe_stream;

namespace {

// A caption script as the program writes it: one caption over the whole second, or none.
void write_caption_script(const QString& path, const QString& text) {
    QList<CaptionEvent> events;
    if (!text.isEmpty())
        events << CaptionEvent{
            .start = 0.0, .end = 1.0, .text = text, .font_size = 78, .margin_v = 700};
    build_ass(standard_format(), events, path);
}

struct Output {
    QByteArray out;
    QString err;
};

// Runs the real ffmpeg in `cwd` and keeps what it writes.
Output ffmpeg_output(const QStringList& args, const QString& cwd = {}) {
    QProcess process;
    process.setWorkingDirectory(cwd);
    process.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-nostats"} + args);
    process.waitForFinished(-1);
    return {process.readAllStandardOutput(), QString::fromUtf8(process.readAllStandardError())};
}

// Mean level in dB of the sound of `path` after `filters`.
double mean_volume(const QString& path, const QString& filters) {
    const QString err =
        ffmpeg_output({"-i", path, "-af", filters + ",volumedetect", "-f", "null", "-"}).err;
    const auto match = QRegularExpression(QStringLiteral("mean_volume: (\\S+) dB")).match(err);
    EXPECT_TRUE(match.hasMatch()) << err.toStdString();
    return match.captured(1).toDouble();
}

// The luma plane of the frame shown at `seconds`.
QByteArray gray_frame(const QString& path, double seconds) {
    return ffmpeg_output({"-i", path, "-ss", fmt_num(seconds), "-frames:v", "1", "-f", "rawvideo",
                          "-pix_fmt", "gray", "-"})
        .out;
}

// Bits per second of the sound packets that start between `from` and `to`.
double audio_bit_rate(const QString& path, double from, double to) {
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-select_streams", "a", "-show_entries",
                            "packet=pts_time,duration_time,size", "-of", "csv=p=0", path});
    probe.waitForFinished(-1);
    double bits = 0, seconds = 0;
    for (const QString& line : QString::fromUtf8(probe.readAllStandardOutput()).split('\n')) {
        const QStringList fields = line.split(',');
        if (fields.size() < 3) continue;
        const double start = fields[0].toDouble();
        if (start < from || start >= to) continue;
        seconds += fields[1].toDouble();
        bits += 8 * fields[2].toDouble();
    }
    EXPECT_GT(seconds, 0.0);
    return bits / seconds;
}

int differing_pixels(const QByteArray& a, const QByteArray& b) {
    EXPECT_EQ(a.size(), W * H);
    EXPECT_EQ(b.size(), W * H);
    int count = 0;
    for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i)
        count += std::abs(int(uchar(a[i])) - int(uchar(b[i]))) > 40;
    return count;
}

}  // namespace

TEST(burn_mux, argument_vectors_use_bare_names_and_add_the_bed_only_with_music) {
    const QString job = QStringLiteral("/tmp/изход/video_20250131_142501 'a'");
    const QString base = job + "/base.mp4", voice = job + "/voice.wav", ass = job + "/captions.ass",
                  out = job + "/final.mp4";
    const QStringList tail{"-c:v",
                           "libx264",
                           "-preset",
                           "veryfast",
                           "-colorspace",
                           "bt709",
                           "-color_primaries",
                           "bt709",
                           "-color_trc",
                           "bt709",
                           "-color_range",
                           "tv",
                           "-c:a",
                           "aac",
                           "-b:a",
                           "160k",
                           "-shortest",
                           "final.mp4"};
    EXPECT_EQ(burn_and_mux_args({.picture = base, .voice = voice, .captions = ass, .out = out}),
              (QStringList{FFMPEG_BIN(), "-y", "-i", "base.mp4", "-i", "voice.wav", "-vf",
                           "ass=captions.ass"} +
               tail));
    EXPECT_EQ(burn_and_mux_args({.picture = base,
                                 .voice = voice,
                                 .captions = ass,
                                 .music = QStringLiteral("music.wav"),
                                 .out = out}),
              (QStringList{FFMPEG_BIN(), "-y", "-i", "base.mp4", "-i", "voice.wav", "-i",
                           "music.wav", "-filter_complex",
                           "[0:v]ass=captions.ass[vout];[1:a]volume=1.0[v];[2:a]volume=1.0[m];"
                           "[v][m]amix=inputs=2:duration=first:normalize=0[aout]",
                           "-map", "[vout]", "-map", "[aout]"} +
               tail));
}

// One second of grey picture, a voice of a 5 kHz tone for half a second then silence, and a 300 Hz
// bed, made once per test program; the renders are made when first asked for.
class burn_mux_render : public testing::Test {
protected:
    static inline std::unique_ptr<QTemporaryDir> dir;

    static QString path(const char* name) { return dir->filePath(QString::fromUtf8(name)); }

    // final.mp4: captions without music; final_music.mp4: with music; final_empty.mp4: an empty
    // caption script.
    static QString rendered(const char* name) {
        struct Render {
            const char* out;
            const char* ass;
            const char* music;
        };
        static constexpr Render renders[] = {{"final.mp4", "captions.ass", ""},
                                             {"final_music.mp4", "captions.ass", "music.wav"},
                                             {"final_empty.mp4", "empty.ass", ""}};
        const QString file = path(name);
        for (const Render& r : renders) {
            if (qstrcmp(r.out, name) != 0 || QFile::exists(file)) continue;
            CoutCapture out;
            EXPECT_TRUE(burn_and_mux({.picture = path("base.mp4"),
                                      .voice = path("voice.wav"),
                                      .captions = path(r.ass),
                                      .music = QString::fromLatin1(r.music),
                                      .out = file},
                                     dir->path()));
            EXPECT_EQ(out.text(), QString());
        }
        return file;
    }

    static void SetUpTestSuite() {
        dir = std::make_unique<QTemporaryDir>(QDir::tempPath() +
                                              QStringLiteral("/работна папка 'x'-XXXXXX"));
        test_support::ffmpeg({"-f", "lavfi", "-i", "color=c=gray:s=1080x1920:r=25:d=1", "-c:v",
                              "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                              path("base.mp4")});
        test_support::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=5000:duration=0.5", "-af",
                              "apad=whole_dur=1", "-ar", "44100", "-ac", "2", path("voice.wav")});
        // As long as a real bed: the voice plus the echo's tail.
        test_support::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=300:duration=1.06", "-ar",
                              "44100", "-ac", "2", path("music.wav")});
        write_caption_script(path("captions.ass"), QString::fromUtf8("Купи сега — 20% отстъпка!"));
        write_caption_script(path("empty.ass"), QString());
    }
    static void TearDownTestSuite() { dir.reset(); }
};

TEST_F(burn_mux_render, both_forms_give_one_h264_and_one_aac_stream_of_the_inputs_length) {
    for (const char* name : {"final.mp4", "final_music.mp4"}) {
        SCOPED_TRACE(name);
        const QString file = rendered(name);
        QProcess probe;
        probe.start("ffprobe",
                    {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", file});
        probe.waitForFinished(-1);
        EXPECT_EQ(QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
                  (QStringList{"video", "audio"}));
        EXPECT_EQ(probe_stream(file, "v", "codec_name"), "h264");
        EXPECT_EQ(probe_stream(file, "v", "width"), "1080");
        EXPECT_EQ(probe_stream(file, "v", "height"), "1920");
        EXPECT_EQ(probe_stream(file, "v", "r_frame_rate"), "25/1");
        EXPECT_EQ(probe_stream(file, "a", "codec_name"), "aac");
        // Silence costs the encoder next to nothing, so the rate is measured where the voice
        // sounds.
        EXPECT_NEAR(audio_bit_rate(file, 0.05, 0.45), 160000, 10000);
        // Equal inputs: picture and sound end together, within a frame or two.
        EXPECT_NEAR(probe_stream(file, "v", "duration").toDouble(), 1.0, 0.08);
        EXPECT_NEAR(probe_stream(file, "a", "duration").toDouble(), 1.0, 0.08);
    }
}

TEST_F(burn_mux_render, with_music_the_bed_fills_the_pauses_and_the_voice_keeps_its_level) {
    const QString pause = QStringLiteral("atrim=0.6:0.95");
    EXPECT_LT(mean_volume(rendered("final.mp4"), pause), -60.0);
    EXPECT_GT(mean_volume(rendered("final_music.mp4"), pause), -40.0);
    // Only the voice's tone passes the high-pass; a normalised mix of two would lower it by 6 dB.
    const QString tone = QStringLiteral("atrim=0.1:0.4,highpass=f=3000,highpass=f=3000");
    const double voice = mean_volume(path("voice.wav"), tone);
    EXPECT_NEAR(mean_volume(rendered("final_music.mp4"), tone), voice, 1.0);
    EXPECT_NEAR(mean_volume(rendered("final.mp4"), tone), voice, 1.0);
}

TEST_F(burn_mux_render, captions_are_burned_into_the_picture_in_both_forms) {
    const QByteArray empty = gray_frame(rendered("final_empty.mp4"), 0.5);
    EXPECT_GT(differing_pixels(gray_frame(rendered("final.mp4"), 0.5), empty), 10000);
    EXPECT_GT(differing_pixels(gray_frame(rendered("final_music.mp4"), 0.5), empty), 10000);
    // Without captions the picture is the grey input, untouched.
    EXPECT_EQ(differing_pixels(gray_frame(path("base.mp4"), 0.5), empty), 0);
}

TEST_F(burn_mux_render, captions_find_a_bold_font_with_cyrillic_glyphs) {
    // Arial Black is rarely installed outside Windows; the font fallback must still cover every
    // Bulgarian letter, or libass reports the glyphs it could not find. The script is the caption
    // builder's own, with every letter in both cases.
    write_caption_script(path("alphabet.ass"), QString::fromUtf8("АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЬЮЯ\n"
                                                                 "абвгдежзийклмнопрстуфхцчшщъьюя"));
    const QString log =
        ffmpeg_output({"-v", "verbose", "-f", "lavfi", "-i", "color=s=1080x1920:r=25:d=1", "-vf",
                       "ass=alphabet.ass", "-ss", "0.5", "-frames:v", "1", "-f", "null", "-"},
                      dir->path())
            .err;
    EXPECT_TRUE(log.contains("fontselect: (Arial Black, 700, 0) -> ")) << log.toStdString();
    EXPECT_FALSE(log.contains("not found")) << log.toStdString();
}

TEST_F(burn_mux_render, a_caption_script_the_filter_cannot_read_fails_after_the_report) {
    for (const QString& music : {QString(), QStringLiteral("music.wav")}) {
        SCOPED_TRACE(music.toStdString());
        CoutCapture out;
        EXPECT_FALSE(burn_and_mux({.picture = path("base.mp4"),
                                   .voice = path("voice.wav"),
                                   .captions = path("няма.ass"),
                                   .music = music,
                                   .out = path("broken.mp4")},
                                  dir->path()));
        const QString report = out.text();
        const QString command_line = "ГРЕШКА: " +
                                     burn_and_mux_args({.picture = path("base.mp4"),
                                                        .voice = path("voice.wav"),
                                                        .captions = path("няма.ass"),
                                                        .music = music,
                                                        .out = path("broken.mp4")})
                                         .join(' ') +
                                     '\n';
        ASSERT_TRUE(report.startsWith(command_line)) << report.toStdString();
        // The tool's own words follow, and they name the script it could not read.
        EXPECT_TRUE(report.mid(command_line.size())
                        .contains("Could not create a libass track when reading file 'няма.ass'"))
            << report.toStdString();
    }
}

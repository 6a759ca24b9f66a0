/*
 * Pins the ffmpeg command line that renders a video in one run, then lets it work on real files.
 * The vector tests compare single_pass_args with whole expected lists, put together from slide and
 * ENCODE, and start no process. The run tests use a job folder that SetUp fills with a voice track
 * and a caption script; they render final.mp4 there and judge it by its frame count and pixel
 * colours, or by the log captured from standard output.
 */
#include "single_pass.h"

#include "captions.h"
#include "format.h"
#include "settings.h"
#include "test_support.h"
#include "tools.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ad_pipeline;
using test_support::CoutCapture;
using test_support::probe_stream;

namespace {

// The slide of photo `i`: its first picture composed, zoomed over `frames` frames and cut to
// `length`. Written out whole once, so that the golden vectors below read as the command lines
// they are.
QString slide(int i, int frames, const char* length) {
    // The photo number ends each label, so the slides of one graph do not clash. zoompan makes
    // whole frames: 2.5 s at 25 fps is 62.5, so 63 are made and trim cuts the rest. The length
    // comes as text because its written form is compared too, "3.0" and not "3".
    return QStringLiteral(
               "[%1:v]trim=end_frame=1[photo%1];"
               "[photo%1]split=2[a%1][b%1];"
               "[a%1]scale=1080:1920:force_original_aspect_ratio=increase,crop=1080:1920,"
               "boxblur=25:1,eq=brightness=-0.08[bg%1];"
               "[b%1]scale=1080:1920:force_original_aspect_ratio=decrease[fg%1];"
               "[bg%1][fg%1]overlay=(W-w)/2:(H-h)/2[comp%1];"
               "[comp%1]format=rgb24,"
               "zoompan=z='min(zoom+0.0010,1.15)':d=%2:s=1080x1920:fps=25,format=yuv420p,"
               "trim=duration=%3[slide%1];")
        .arg(i)
        .arg(frames)
        .arg(QString::fromLatin1(length));
}

// The red, green and blue bytes of the pixel at (x, y) of the frame shown at `seconds`.
QByteArray pixel_at(const QString& video, double seconds, int x, int y) {
    QProcess process;
    // The frame is cropped to a single pixel and written raw, so success gives exactly three
    // bytes. A run that writes nothing gives an empty array, which is why callers check the size
    // before they index it.
    process.start("ffmpeg", {"-v", "error", "-ss", fmt_num(seconds), "-i", video, "-frames:v", "1",
                             "-vf", QStringLiteral("crop=1:1:%1:%2,format=rgb24").arg(x).arg(y),
                             "-f", "rawvideo", "-"});
    process.waitForFinished(-1);
    return process.readAllStandardOutput();
}

// The tail that the expected commands share. -shortest ends the file with the shorter of picture
// and sound.
const QStringList ENCODE{"-c:v", "libx264", "-preset", "veryfast",  "-c:a",
                         "aac",  "-b:a",    "160k",    "-shortest", "final.mp4"};

}  // namespace

TEST(single_pass, argument_vectors_take_photos_as_inputs_and_the_job_files_by_bare_name) {
    // Cyrillic letters, spaces and quotes in the folder name: a full job path that slipped into
    // the arguments or the graph would show up as a difference.
    const QString job = QStringLiteral("/tmp/изход/_work_video_20250131_142501 'a'");
    const QString voice = job + "/voice.wav", ass = job + "/captions.ass", out = job + "/final.mp4";
    struct Case {
        const char* name;
        QStringList photos;
        QList<double> lengths;
        QString music;
        QStringList expected;
    };
    const QString odd = QStringLiteral("/снимки/оферта 'нова', цена: 5 лв [1].jpg");
    const QString percent = QStringLiteral("/снимки/оферта%d -50%.png");
    const QStringList head{FFMPEG_BIN(), "-y", "-filter_complex_threads", "1"};
    // duration=first ends the mix with the voice, its first input, however long the music is;
    // normalize=0 keeps amix from turning the inputs down.
    const QString mix = "[v][m]amix=inputs=2:duration=first:normalize=0[aout]";
    // Inputs are numbered photos first, then voice, then music: five photos make the voice 5 and
    // the music 6, two photos make them 2 and 3. Without music there is no mix, and the voice is
    // mapped straight from its input, "1:a" after one photo.
    const QList<Case> cases{
        {"one photo, no music",
         {"/снимки/а.jpg"},
         {2.5},
         {},
         head +
             QStringList{"-i", "/снимки/а.jpg", "-i", "voice.wav", "-filter_complex",
                         slide(0, 63, "2.5") + "[slide0]concat=n=1:v=1:a=0,ass=captions.ass[vout]",
                         "-map", "[vout]", "-map", "1:a"} +
             ENCODE},
        {"five photos with music",
         {"/с/0.jpg", "/с/1.jpg", "/с/2.png", "/с/3.webp", "/с/4.jpg"},
         {1.6, 1.6, 1.6, 1.6, 1.7},
         "music.wav",
         head + QStringList{"-i", "/с/0.jpg", "-i", "/с/1.jpg", "-i", "/с/2.png"} +
             QStringList{"-i", "/с/3.webp", "-i", "/с/4.jpg", "-i", "voice.wav", "-i",
                         "music.wav"} +
             QStringList{"-filter_complex",
                         slide(0, 40, "1.6") + slide(1, 40, "1.6") + slide(2, 40, "1.6") +
                             slide(3, 40, "1.6") + slide(4, 43, "1.7") +
                             "[slide0][slide1][slide2][slide3][slide4]concat=n=5:v=1:a=0,"
                             "ass=captions.ass[vout];[5:a]volume=1.0[v];[6:a]volume=1.0[m];" +
                             mix,
                         "-map", "[vout]", "-map", "[aout]"} +
             ENCODE},
        // Quotes, commas, colons and brackets would end or split a filter's arguments and "%"
        // starts a numbered sequence: the paths stay out of the graph, "%" read literally.
        {"paths with characters that mean something to ffmpeg",
         {odd, percent},
         {3.0, 0.02},
         "music.wav",
         head + QStringList{"-i", odd, "-pattern_type", "none", "-i", percent} +
             QStringList{"-i", "voice.wav", "-i", "music.wav", "-filter_complex",
                         slide(0, 75, "3.0") + slide(1, 1, "0.02") +
                             "[slide0][slide1]concat=n=2:v=1:a=0,ass=captions.ass[vout];"
                             "[2:a]volume=1.0[v];[3:a]volume=1.0[m];" +
                             mix,
                         "-map", "[vout]", "-map", "[aout]"} +
             ENCODE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(single_pass_args({W, H}, c.photos, c.lengths, voice, ass, out, c.music),
                  c.expected);
    }
}

// A job folder with a voice track of `seconds` and a caption script without captions.
class single_pass_run : public testing::Test {
protected:
    void SetUp() override {
        // The tone lasts 2 s, as long as the two slides of 1.0 s that the tests below render, so
        // -shortest does not cut the picture.
        test_support::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "voice.wav"},
                             job.path());
        // The ass filter has to open its file even when there is nothing to show.
        build_ass(default_format(), {}, job.filePath("captions.ass"));
    }

    bool render(const QStringList& photos, const QList<double>& lengths) {
        // The command names the job files by bare name, so they can only be found when ffmpeg runs
        // in the job folder, passed last.
        return render_single_pass({W, H}, photos, lengths, job.filePath("voice.wav"),
                                  job.filePath("captions.ass"), job.filePath("final.mp4"),
                                  job.path());
    }

    QTemporaryDir job;
    // Kept apart from the job folder, so that a photo is found by its full path and not by where
    // ffmpeg runs.
    QTemporaryDir photos;
};

TEST_F(single_pass_run, a_moving_picture_gives_its_first_frame_as_its_slide) {
    // Three frames of green: taken whole, they would make the first slide three times as long and
    // push the red one out of its place.
    const QString moving = photos.filePath("движеща се.gif");
    const QString red = photos.filePath("червена.png");
    test_support::ffmpeg({"-f", "lavfi", "-i", "color=c=green:s=320x240:r=5:d=0.6", moving});
    test_support::ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=320x240", "-frames:v", "1", red});
    // Guards the premise: 5 fps for 0.6 s must really give three frames, or the test would prove
    // nothing.
    ASSERT_EQ(probe_stream(moving, "v", "nb_frames"), "3");

    // Started after the pictures are made, so the log covers just the render.
    CoutCapture log;
    ASSERT_TRUE(render({moving, red}, {1.0, 1.0})) << log.text().toStdString();
    const QString video = job.filePath("final.mp4");
    // Two slides of 1.0 s at 25 fps: 25 + 25 frames.
    EXPECT_EQ(probe_stream(video, "v", "nb_frames"), "50");
    // 0.5 s and 1.5 s are the middles of the two slides, away from the cut between them.
    for (const auto& [seconds, green] : {std::pair{0.5, true}, std::pair{1.5, false}}) {
        SCOPED_TRACE(seconds);
        // The centre of the 1080x1920 frame, where the photo itself lies over its blurred
        // background.
        const QByteArray middle = pixel_at(video, seconds, 540, 960);
        ASSERT_EQ(middle.size(), 3);
        // A char may be signed, so without the cast a full red of 255 could read as -1.
        const int r = static_cast<quint8>(middle[0]), g = static_cast<quint8>(middle[1]);
        // The "green" of ffmpeg is 0, 128, 0, hence a bound of 100 and not 200. The margins leave
        // room for the lossy encoding.
        EXPECT_EQ(green, g > 100 && r < 60) << r << ' ' << g;
        EXPECT_EQ(!green, r > 200 && g < 60) << r << ' ' << g;
    }
}

TEST_F(single_pass_run, a_photo_ffmpeg_cannot_read_fails_with_the_tools_report) {
    const QString good = photos.filePath("снимка.jpg");
    const QString broken = photos.filePath("не е снимка.jpg");
    test_support::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240", "-frames:v", "1", good});
    QFile text(broken);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("Това е текст, не снимка.\n");
    text.close();

    CoutCapture log;
    EXPECT_FALSE(render({good, broken}, {1.0, 1.0}));
    // Built by the same function as the command that ran, since the report must open with that
    // command, joined by spaces, on a line of its own.
    const QStringList args =
        single_pass_args({W, H}, {good, broken}, {1.0, 1.0}, job.filePath("voice.wav"),
                         job.filePath("captions.ass"), job.filePath("final.mp4"));
    EXPECT_TRUE(log.text().startsWith("ГРЕШКА: " + args.join(' ') + '\n'))
        << log.text().toStdString();
    EXPECT_TRUE(log.text().contains(broken)) << log.text().toStdString();
}

TEST(single_pass, the_slides_take_the_formats_frame_size) {
    // Written out here because slide fixes the size at 1080x1920. The landscape size must reach
    // both scales, the crop and the size zoompan puts out.
    const QString slide_16x9 =
        "[0:v]trim=end_frame=1[photo0];"
        "[photo0]split=2[a0][b0];"
        "[a0]scale=1920:1080:force_original_aspect_ratio=increase,crop=1920:1080,"
        "boxblur=25:1,eq=brightness=-0.08[bg0];"
        "[b0]scale=1920:1080:force_original_aspect_ratio=decrease[fg0];"
        "[bg0][fg0]overlay=(W-w)/2:(H-h)/2[comp0];"
        "[comp0]format=rgb24,"
        "zoompan=z='min(zoom+0.0010,1.15)':d=63:s=1920x1080:fps=25,format=yuv420p,"
        "trim=duration=2.5[slide0];";
    EXPECT_EQ(single_pass_args(find_format("landscape")->frame, {"/снимки/а.jpg"}, {2.5},
                               "/j/voice.wav", "/j/captions.ass", "/j/final.mp4"),
              QStringList({FFMPEG_BIN(), "-y", "-filter_complex_threads", "1", "-i",
                           "/снимки/а.jpg", "-i", "voice.wav", "-filter_complex",
                           slide_16x9 + "[slide0]concat=n=1:v=1:a=0,ass=captions.ass[vout]", "-map",
                           "[vout]", "-map", "1:a"}) +
                  ENCODE);
}

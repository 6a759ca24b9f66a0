/*
 * Checks the picture steps by running the real FFmpeg on small generated photos and looking at
 * what comes out. A photo goes through make_composite to a still that fills the frame,
 * make_slide_clip turns the still into a zooming clip, and concat_files joins such clips. Some
 * tests compare exact argument lists and need no media, while others decode the result and sample
 * pixels, frame counts or stream properties. The photos are two flat colours, so one pixel is
 * enough to tell which half it came from and whether it belongs to the sharp photo or to the
 * darkened background. The tests share no state, and those that write files do so in a temporary
 * folder of their own.
 */
#include "steps/picture.h"

#include "core/format.h"
#include "render/render.h"
#include "support/test_support.h"
#include "util/settings.h"
#include "util/tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace ad_pipeline;
using test_support::probe_stream;

namespace {

// The channels are plain ints, so limits such as c.r - 45 can be computed without wrapping.
struct Rgb {
    int r, g, b;
};

// Flat colours well inside the 0..255 range, so that darkening shows in every channel.
constexpr Rgb RED{200, 60, 60};
// Mirrors RED in the red and blue channels and equals it in green, so those two channels alone
// tell the halves apart and a blend of both lies between 60 and 200.
constexpr Rgb BLUE{60, 60, 200};

// What a sampled pixel of the composite must look like.
enum class Expect {
    // Failure messages print the kind as a number in this order, from 0 here to 4 for blurred_mix.
    first,        // the photo's first colour, untouched
    second,       // the photo's second colour, untouched
    dark_first,   // background band: the first colour, darkened
    dark_second,  // background band: the second colour, darkened
    blurred_mix,  // background band across the colour border: both colours smeared together
};

// A point in the composite's own pixels, counted from its top left corner, and the look it must
// have there.
struct Sample {
    int x, y;
    Expect expect;
};

// Gives the colour in the form FFmpeg's color source accepts: RED becomes 0xC83C3C.
QString hex(Rgb c) { return QString::asprintf("0x%02X%02X%02X", c.r, c.g, c.b); }

// A photo of two flat halves, RED then BLUE, split across its width (side by side) or its height.
// WebP is written lossless so that its colours stay flat; the other encoders ignore the option.
void make_two_colour_photo(const QString& path, int width, int height, bool side_by_side) {
    // Only the side that is split gets halved, so the two pieces agree in the other side, as
    // hstack and vstack require. A 1600 x 900 photo side by side is two pieces of 800 x 900. An
    // odd length would come out one pixel short, so the split side should be even.
    const int half_w = side_by_side ? width / 2 : width;
    const int half_h = side_by_side ? height : height / 2;
    const QString size = QStringLiteral("%1x%2").arg(half_w).arg(half_h);
    test_support::ffmpeg({"-f", "lavfi", "-i", "color=c=" + hex(RED) + ":s=" + size, "-f", "lavfi",
                          "-i", "color=c=" + hex(BLUE) + ":s=" + size, "-filter_complex",
                          side_by_side ? "[0][1]hstack" : "[0][1]vstack", "-frames:v", "1",
                          "-lossless", "1", path});
}

// Tags the JPEG at `path` to be shown turned a quarter clockwise, as a phone held upright stores
// its photos: an Exif segment (big-endian TIFF) whose one entry is the orientation 6.
void turn_by_tag(const QString& path) {
    // The file must already be a JPEG, because the segment is spliced in by byte position and not
    // by parsing.
    const QByteArray jpeg = test_support::read_file(path);
    // The explicit lengths keep the zero bytes inside the literals, where a plain conversion from
    // a C string would stop at the first one. They must be adjusted together with the literals.
    const QByteArray exif = QByteArray("Exif\0\0MM\0*\0\0\0\x08\0\x01", 16) +
                            QByteArray("\x01\x12\0\x03\0\0\0\x01\0\x06\0\0", 12) +
                            QByteArray("\0\0\0\0", 4);
    // A JPEG segment's length field counts its own two bytes but not the marker: 16 + 12 + 4 bytes
    // of data give 34, written high byte first as 0x00 0x22.
    const qsizetype length = exif.size() + 2;
    // The segment goes right after the two bytes that open every JPEG, ahead of the other
    // segments, and the rest of the file follows unchanged.
    test_support::write_bytes(path, jpeg.left(2) + "\xFF\xE1" + static_cast<char>(length >> 8) +
                                        static_cast<char>(length & 0xFF) + exif + jpeg.mid(2));
}

// The tolerance is inclusive on both sides.
bool near(int value, int expected, int tolerance) {
    return std::abs(value - expected) <= tolerance;
}

// Twelve levels leave room for lossy photo formats and colour conversion, yet stay under the drop
// of about 20 that marks the background.
bool is_colour(QRgb p, Rgb c) {
    return near(qRed(p), c.r, 12) && near(qGreen(p), c.g, 12) && near(qBlue(p), c.b, 12);
}

// Darker by the background's brightness cut (about 20 levels) in every channel.
bool is_darkened(QRgb p, Rgb c) {
    // The brightness of -0.08 takes about 0.08 * 255 = 20 levels from each channel. A drop of 12
    // to 45 is accepted, so RED's 200 may come out as 155 to 188. The lower limit keeps a black
    // band from passing as a darkened one.
    return qRed(p) <= c.r - 12 && qGreen(p) <= c.g - 12 && qBlue(p) <= c.b - 12 &&
           qRed(p) >= c.r - 45 && qGreen(p) >= c.g - 45 && qBlue(p) >= c.b - 45;
}

// Halfway between 60 and 200 is 130, and the darkening brings it to about 110. A darkened but
// unmixed half, at about 180 and 40, falls outside the range in both channels. Green is the same
// in both colours and would tell nothing.
bool is_mix(QRgb p) { return qRed(p) > 80 && qRed(p) < 150 && qBlue(p) > 80 && qBlue(p) < 150; }

bool matches(QRgb p, Expect expect) {
    switch (expect) {
        case Expect::first:
            return is_colour(p, RED);
        case Expect::second:
            return is_colour(p, BLUE);
        case Expect::dark_first:
            return is_darkened(p, RED);
        case Expect::dark_second:
            return is_darkened(p, BLUE);
        case Expect::blurred_mix:
            return is_mix(p);
    }
    // Reached only by a value that is none of the enumerators, since every case returns.
    return false;
}

// Decodes every frame of a video as small grey pictures; empty when the video cannot be decoded.
std::vector<QByteArray> grey_frames(const QString& video, const QString& dir) {
    // The raw file has no header or frame marks, so it can be cut into frames by size alone: one
    // byte a pixel, 270 * 480 = 129600 bytes a frame. The loop's condition drops an incomplete
    // frame at the end.
    const QString raw = QDir(dir).filePath("frames.gray");
    test_support::ffmpeg(
        {"-i", video, "-vf", "scale=270:480", "-f", "rawvideo", "-pix_fmt", "gray", raw});
    const QByteArray all = test_support::read_file(raw);
    constexpr int frame_size = 270 * 480;
    std::vector<QByteArray> frames;
    for (qsizetype at = 0; at + frame_size <= all.size(); at += frame_size)
        frames.push_back(all.mid(at, frame_size));
    return frames;
}

// Both frames must have the same size and must not be empty, as the loop runs over the length of
// `a` and the sum is divided by it. The casts matter where char is signed: grey 200 would read as
// -56 and differ from grey 100 by 156 instead of 100.
double mean_abs_diff(const QByteArray& a, const QByteArray& b) {
    double sum = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        sum += std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]));
    return sum / static_cast<double>(a.size());
}

}  // namespace

// Pins the whole command, so a change to the filter graph has to be made here too. The background
// copy is scaled up until it covers the frame and then cropped, and the other copy is scaled down
// until it fits and is laid in the middle.
TEST(picture, composite_argument_vector) {
    EXPECT_EQ(
        make_composite_args({W, H}, "/снимки/продукт 1.jpg", "/j/comp_0.png"),
        (QStringList{FFMPEG_BIN(), "-y", "-i", "/снимки/продукт 1.jpg", "-filter_complex",
                     "[0:v]split=2[a][b];[a]scale=1080:1920:force_original_aspect_ratio=increase,"
                     "crop=1080:1920,boxblur=25:1,eq=brightness=-0.08[bg];[b]scale=1080:1920:force_"
                     "original_aspect_ratio=decrease[fg];[bg][fg]overlay=(W-w)/2:(H-h)/2[comp]",
                     "-map", "[comp]", "-frames:v", "1", "/j/comp_0.png"}));
    // FFmpeg's image reader takes "%d" in a name as a numbered sequence. Such a name gets
    // "-pattern_type none" ahead of its "-i", because an input option applies to the input that
    // follows it. A name without a percent sign, as above, gets no such option.
    const QStringList literal = make_composite_args({W, H}, "/снимки/оферта%d.jpg", "comp_0.png");
    EXPECT_EQ(literal.mid(1, 5),
              (QStringList{"-y", "-pattern_type", "none", "-i", "/снимки/оферта%d.jpg"}));
}

TEST(picture, a_percent_sign_in_the_photo_name_opens_that_very_photo) {
    QTemporaryDir dir;
    // Made under a plain name: FFmpeg would also read "%d" in the name it writes as a pattern.
    test_support::ffmpeg(
        {"-f", "lavfi", "-i", "color=red:s=320x240", "-frames:v", "1", dir.filePath("red.jpg")});
    ASSERT_TRUE(QFile::rename(dir.filePath("red.jpg"), dir.filePath("оферта%d.jpg")));
    // The decoy: read as a pattern, "оферта%d.jpg" would match this blue photo, so a red centre
    // proves that the name was taken literally.
    test_support::ffmpeg({"-f", "lavfi", "-i", "color=blue:s=320x240", "-frames:v", "1",
                          dir.filePath("оферта1.jpg")});
    ASSERT_TRUE(make_composite({W, H}, dir.filePath("оферта%d.jpg"), dir.filePath("comp_0.png")));
    const QColor centre = QImage(dir.filePath("comp_0.png")).pixelColor(W / 2, H / 2);
    EXPECT_GT(centre.red(), 200);
    EXPECT_LT(centre.blue(), 60);
}

// The sample points sit about five pixels either side of the photo's edges and ten either side of
// the border between its colours, so a photo shifted or scaled by more than that is caught. The
// enlarged background is cropped about its centre, which leaves its own colour border in the
// middle of the frame. Only samples there see both colours, while those near the sides lie beyond
// the blur's reach.
TEST(picture, photo_stands_whole_and_centred_over_its_blurred_darker_copy) {
    struct Case {
        const char* name;
        int width, height;
        bool side_by_side;
        std::vector<Sample> samples;
    };
    const Case cases[] = {
        // 1600 x 900 fills the width at 1080 x 607.5: rows 656 to 1264, bands above and below.
        {.name = "широка снимка.jpg",
         .width = 1600,
         .height = 900,
         .side_by_side = true,
         .samples = {{100, 300, Expect::dark_first},
                     {980, 300, Expect::dark_second},
                     {540, 300, Expect::blurred_mix},
                     {980, 1700, Expect::dark_second},
                     {100, 651, Expect::dark_first},
                     {100, 661, Expect::first},
                     {980, 1259, Expect::second},
                     {980, 1269, Expect::dark_second},
                     {1, 960, Expect::first},
                     {1078, 960, Expect::second},
                     {530, 960, Expect::first},
                     {550, 960, Expect::second}}},
        // 500 x 1200 is taller than 9:16: 800 x 1920, columns 140 to 940, bands at the sides.
        {.name = "висока снимка.png",
         .width = 500,
         .height = 1200,
         .side_by_side = false,
         .samples = {{50, 400, Expect::dark_first},
                     {1030, 1500, Expect::dark_second},
                     {50, 960, Expect::blurred_mix},
                     {135, 400, Expect::dark_first},
                     {145, 400, Expect::first},
                     {935, 1500, Expect::second},
                     {945, 1500, Expect::dark_second},
                     {540, 1, Expect::first},
                     {540, 1918, Expect::second},
                     {540, 950, Expect::first},
                     {540, 970, Expect::second}}},
        // Exactly 9:16 covers the frame: no band anywhere.
        {.name = "точно 9x16.webp",
         .width = 540,
         .height = 960,
         .side_by_side = true,
         .samples = {{1, 1, Expect::first},
                     {1, 1918, Expect::first},
                     {1078, 1, Expect::second},
                     {1078, 1918, Expect::second},
                     {530, 960, Expect::first},
                     {550, 960, Expect::second}}},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString photo = dir.filePath(QString::fromUtf8(c.name));
        make_two_colour_photo(photo, c.width, c.height, c.side_by_side);
        // The suffix gives each case its own output, such as "comp jpg.png", so a composite from
        // an earlier case cannot stand in for a later one.
        const QString png = dir.filePath("comp " + QFileInfo(photo).suffix() + ".png");
        ASSERT_TRUE(make_composite({W, H}, photo, png));
        const QImage image(png);
        // Stops before any pixel is read: a picture that failed to load has no size, and the
        // sample points hold only for the full frame.
        ASSERT_EQ(image.size(), QSize(W, H));
        for (const Sample& s : c.samples) {
            const QRgb p = image.pixel(s.x, s.y);
            EXPECT_TRUE(matches(p, s.expect))
                << "(" << s.x << "," << s.y << ") is " << qRed(p) << " " << qGreen(p) << " "
                << qBlue(p) << ", expected kind " << static_cast<int>(s.expect);
        }
    }
}

TEST(picture, unreadable_photo_fails_with_the_error_report) {
    QTemporaryDir dir;
    const QString text_file = dir.filePath("не е снимка.jpg");
    {
        // The inner scope closes the file, so its text is on disk before FFmpeg opens it.
        QFile file(text_file);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Това е текст, не снимка.\n");
    }
    const QString empty_file = dir.filePath("празна.jpg");
    {
        QFile file(empty_file);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    for (const QString& photo : {text_file, empty_file}) {
        SCOPED_TRACE(photo.toStdString());
        const QString png = dir.filePath("comp_0.png");
        // A new capture for each photo, so the report checked below is that of this call alone.
        test_support::CoutCapture out;
        EXPECT_FALSE(make_composite({W, H}, photo, png));
        // The report opens with the command that failed. It names the output as bare "comp_0.png",
        // although the call was given the full path.
        EXPECT_TRUE(out.text().startsWith(
            "ГРЕШКА: " + make_composite_args({W, H}, photo, "comp_0.png").join(' ') + "\n"))
            << out.text().toStdString();
        // A failed composite must leave no picture behind that a later step could take for a
        // finished one.
        EXPECT_FALSE(QFile::exists(png));
    }
}

// The count is the duration times 25 rounded up, and at least 1: 5.596 s gives 139.9 and so 140
// frames, 0.041 s gives 1.025 and so 2. Zero and negative lengths still get one frame. Rounding up
// must ignore floating-point noise, or 0.28 s would get 8 frames instead of 7.
TEST(picture, zoom_covers_every_frame_the_clip_keeps) {
    struct Case {
        double duration;
        int frames;
    };
    const Case cases[] = {
        {.duration = 0.02, .frames = 1}, {.duration = 2.0, .frames = 50},
        {.duration = 2.5, .frames = 63}, {.duration = 5.596, .frames = 140},
        {.duration = 0.04, .frames = 1}, {.duration = 0.041, .frames = 2},
        {.duration = 0.28, .frames = 7},  // 0.28 * 25 is 7.000000000000001 in doubles
        {.duration = 0.0, .frames = 1},  {.duration = -0.125, .frames = 1},
        {.duration = 3.3, .frames = 83}, {.duration = 10.0 / 3, .frames = 84},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duration);
        EXPECT_EQ(slide_frame_count(c.duration), c.frames);
    }
}

TEST(picture, the_frames_a_slide_keeps_are_the_ones_ffmpegs_t_keeps) {
    // The zoom at 25 frames a second, cut by "-t" as the slide clip's; a frame of 16 x 16 keeps it
    // quick. Lengths whose frames round up or down, to a half, and past six decimals.
    for (const double duration : {4.0438019999999995, 4.0199999, 4.02, 1.7, 2.5, 0.28, 0.06, 0.03,
                                  0.019, 0.01, 10.0 / 3, 1.0200001, 1.0000009}) {
        SCOPED_TRACE(duration);
        // Asks FFmpeg itself how many frames survive the cut. The source has no end, so "-t" alone
        // decides the length, and the null output throws the pictures away.
        QProcess process;
        process.start("ffmpeg", {"-nostats", "-f", "lavfi", "-i",
                                 "color=s=16x16:r=1,zoompan=z='min(zoom+0.0010,1.15)':d=" +
                                     fmt_num(slide_frame_count(duration)) + ":s=16x16:fps=25",
                                 "-t", fmt_num(duration), "-f", "null", "-"});
        process.waitForFinished(-1);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        // The last statistics tell the frames written.
        QString frames;
        // Each match overwrites the one before, which leaves the last. No match at all means that
        // FFmpeg did not get as far as its statistics, and the assertion then shows what it
        // printed.
        for (QRegularExpressionMatchIterator it =
                 QRegularExpression("frame= *(\\d+)").globalMatch(err);
             it.hasNext();)
            frames = it.next().captured(1);
        ASSERT_FALSE(frames.isEmpty()) << err.toStdString();
        EXPECT_EQ(slide_frames_kept(duration), frames.toInt());
        // The zoom must last at least as long as the clip. A frame kept beyond the count would
        // come from the next repeat of the still, where the zoom starts again from the unzoomed
        // picture.
        EXPECT_LE(slide_frames_kept(duration), slide_frame_count(duration));
    }
}

// The full paths given here are cut to their file names in the command, so it has to be run in the
// folder that holds them. The zoom's d=140 is the frame count for 5.596 s.
TEST(picture, slide_clip_argument_vector_uses_bare_names) {
    EXPECT_EQ(
        make_slide_clip_args({W, H}, "/out/video_1/comp_0.png", 5.596, "/out/video_1/slide_0.mp4"),
        (QStringList{FFMPEG_BIN(), "-y", "-loop", "1", "-i", "comp_0.png", "-t", "5.596", "-vf",
                     "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p,zoompan=z='min(zoom+"
                     "0.0010,1.15)':d=140:s=1080x1920:fps=25,setparams=range=tv:color_primaries="
                     "bt709:color_trc=bt709:colorspace=bt709",
                     "-c:v", "libx264", "-preset", "veryfast", "slide_0.mp4"}));
    // Position 7 is the value after "-t". It carries enough digits to give back the same double,
    // so the cut and the frame count are worked out from the same duration.
    EXPECT_EQ(make_slide_clip_args({W, H}, "comp_1.png", 10.0 / 3, "slide_1.mp4").at(7),
              QStringLiteral("3.3333333333333335"));
}

TEST(picture, slide_clip_is_h264_1080x1920_25fps_and_its_last_frame_does_not_pop_back) {
    QTemporaryDir tmp;
    // Spaces, quotes and Cyrillic in the folder's name check that the path reaches FFmpeg
    // unharmed.
    const QString workdir = tmp.filePath("работна папка 'видео'");
    ASSERT_TRUE(QDir().mkpath(workdir));
    const QString photo = tmp.filePath("шарка.jpg");
    test_support::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1280x720", "-frames:v", "1", photo});
    const QString png = QDir(workdir).filePath("comp_0.png");
    ASSERT_TRUE(make_composite({W, H}, photo, png));
    const QString clip = QDir(workdir).filePath("slide_0.mp4");
    ASSERT_TRUE(make_slide_clip({W, H}, png, 2.5, clip, workdir));

    EXPECT_EQ(probe_stream(clip, "v", "codec_name"), "h264");
    EXPECT_EQ(probe_stream(clip, "v", "pix_fmt"), "yuv420p");
    EXPECT_EQ(probe_stream(clip, "v", "width"), "1080");
    EXPECT_EQ(probe_stream(clip, "v", "height"), "1920");
    EXPECT_EQ(probe_stream(clip, "v", "r_frame_rate"), "25/1");
    // 0.04 s is one frame at 25 frames a second.
    EXPECT_NEAR(get_duration(clip), 2.5, 0.04);

    const std::vector<QByteArray> frames = grey_frames(clip, tmp.path());
    EXPECT_NEAR(static_cast<double>(frames.size()), 63, 1);
    // With fewer than three frames there would be no neighbours to compare with the last pair, and
    // the indexes counted back from the end could wrap below zero.
    ASSERT_GE(frames.size(), 3u);
    // The zoom grows by a thousandth per frame, so neighbours barely differ; a frame that fell
    // back to the unzoomed picture would differ many times more.
    double largest_other = 0;
    // Leaves out the last pair, which is judged against the others. Of 63 frames, the pairs from
    // 0-1 to 60-61 are taken here and 61-62 is the last. Adding 2 to i instead of subtracting it
    // from the unsigned size avoids a wrap.
    for (size_t i = 0; i + 2 < frames.size(); ++i)
        largest_other = std::max(largest_other, mean_abs_diff(frames[i], frames[i + 1]));
    const double last = mean_abs_diff(frames[frames.size() - 2], frames.back());
    EXPECT_LE(last, 2 * largest_other) << "largest other neighbour difference " << largest_other;
    // And the clip does zoom: its last frames stand far from its first, the very last as far.
    constexpr double ZOOMED_APART = 5.0;  // a tenth of a zoom is some 15 here
    // The neighbour check alone would also pass for a clip that stands still, where all the
    // differences are close to zero. Distance from the first frame shows real movement, and a last
    // frame that fell back would again be close to the first.
    const double zoomed = mean_abs_diff(frames.front(), frames[frames.size() - 2]);
    EXPECT_GT(zoomed, ZOOMED_APART);
    EXPECT_GT(mean_abs_diff(frames.front(), frames.back()), ZOOMED_APART);
}

TEST(picture, two_clips_join_without_reencoding_into_one_playable_video) {
    QTemporaryDir workdir;
    const QString photo = workdir.filePath("снимка.png");
    make_two_colour_photo(photo, 1600, 900, true);
    const QString png = workdir.filePath("comp_0.png");
    ASSERT_TRUE(make_composite({W, H}, photo, png));
    ASSERT_TRUE(make_slide_clip({W, H}, png, 1.0, workdir.filePath("slide_0.mp4"), workdir.path()));
    ASSERT_TRUE(make_slide_clip({W, H}, png, 1.5, workdir.filePath("slide_1.mp4"), workdir.path()));
    // Joining without encoding needs clips with the same stream settings, which holds here because
    // both come from make_slide_clip with the same frame. The names are relative to the folder
    // given last.
    ASSERT_TRUE(concat_files({"slide_0.mp4", "slide_1.mp4"}, "slides.mp4", workdir.path()));

    const QString joined = workdir.filePath("slides.mp4");
    EXPECT_NEAR(get_duration(joined), 2.5, 0.04);
    EXPECT_EQ(probe_stream(joined, "v", "codec_name"), "h264");
    // 1.0 s keeps 25 frames, and 1.5 s is 37.5 frames, kept as 38. The exact sum shows that no
    // frame is lost or repeated at the join.
    EXPECT_EQ(grey_frames(joined, workdir.path()).size(), 25u + 38u);
}

TEST(picture, first_frame_of_a_video_as_a_small_picture) {
    // The -2 lets FFmpeg work out the height from the proportions and keep it even: 360 x 640
    // becomes 270 x 480.
    EXPECT_EQ(save_first_frame_args("/видео/реклама.mp4", "first_frame.png"),
              (QStringList{FFMPEG_BIN(), "-y", "-i", "/видео/реклама.mp4", "-frames:v", "1", "-vf",
                           "scale=270:-2", "first_frame.png"}));

    QTemporaryDir dir;
    // A red first frame, then blue: only the very first one may show.
    const QString video = dir.filePath("реклама 100%.mp4");
    // The red part lasts 0.04 s, a single frame at the source's default 25 a second, so taking
    // even the second frame would give blue.
    test_support::ffmpeg({"-f", "lavfi", "-i", "color=red:s=360x640:d=0.04", "-f", "lavfi", "-i",
                          "color=blue:s=360x640:d=1", "-filter_complex", "[0][1]concat", "-c:v",
                          "libx264", video});
    const QString png = dir.filePath("кадър/first_frame.png");
    // FFmpeg does not create missing folders, so the target's has to exist first.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("кадър")));
    ASSERT_TRUE(save_first_frame(video, png));
    const QImage frame(png);
    EXPECT_EQ(frame.size(), QSize(270, 480));
    const QColor centre = frame.pixelColor(135, 240);
    EXPECT_GT(centre.red(), 200);
    EXPECT_LT(centre.blue(), 60);

    // Capturing starts only now, so the log opens with the report of the failing call.
    test_support::CoutCapture log;
    EXPECT_FALSE(save_first_frame(dir.filePath("няма.mp4"), png));
    EXPECT_TRUE(log.text().startsWith("ГРЕШКА: " + FFMPEG_BIN() + " -y -i "))
        << log.text().toStdString();
}

TEST(picture, every_format_sizes_the_composite_and_the_zoom_to_its_frame) {
    // The pointer is used unchecked, so the format table must have an entry named "landscape", and
    // the expected command fixes its frame at 1920 x 1080.
    const Format& landscape = *find_format("landscape");
    EXPECT_EQ(
        make_composite_args(landscape.frame, "/снимки/продукт 1.jpg", "comp_0.png"),
        (QStringList{FFMPEG_BIN(), "-y", "-i", "/снимки/продукт 1.jpg", "-filter_complex",
                     "[0:v]split=2[a][b];[a]scale=1920:1080:force_original_aspect_ratio=increase,"
                     "crop=1920:1080,boxblur=25:1,eq=brightness=-0.08[bg];[b]scale=1920:1080:force_"
                     "original_aspect_ratio=decrease[fg];[bg][fg]overlay=(W-w)/2:(H-h)/2[comp]",
                     "-map", "[comp]", "-frames:v", "1", "comp_0.png"}));
    for (const Format& format : FORMATS()) {
        SCOPED_TRACE(format.name.toStdString());
        const QString size =
            QStringLiteral("%1:%2").arg(format.frame.width()).arg(format.frame.height());
        // The same size must appear in all three places: the scaling that covers the frame, the
        // crop after it and the scaling that fits the photo inside.
        EXPECT_TRUE(composite_graph(format.frame, "0:v", "comp")
                        .contains("scale=" + size +
                                  ":force_original_aspect_ratio=increase,crop=" + size + ",") &&
                    composite_graph(format.frame, "0:v", "comp")
                        .contains("[b]scale=" + size + ":force_original_aspect_ratio=decrease"));
        // Position 9 is the filter chain after "-vf". For 2.5 s the zoom gets 63 frames in every
        // format, as the count depends on the duration alone.
        EXPECT_EQ(make_slide_clip_args(format.frame, "comp_0.png", 2.5, "slide_0.mp4").at(9),
                  QStringLiteral("scale=out_color_matrix=bt709:out_range=tv,format=yuv420p,zoompan="
                                 "z='min(zoom+0.0010,1.15)':d=63:s=%1x%2:fps=25,setparams=range=tv:"
                                 "color_primaries=bt709:color_trc=bt709:colorspace=bt709")
                      .arg(format.frame.width())
                      .arg(format.frame.height()));
    }
}

TEST(picture, in_every_format_a_wide_and_a_tall_photo_stand_whole_and_upright_over_their_fill) {
    // As shown: a tall photo may be stored wide, turned upright by its orientation tag.
    struct Shape {
        // Width and height are those of the photo as seen, after any turn by its tag. The expected
        // position is computed from them, not from the stored size.
        const char* name;
        int width, height;
        bool side_by_side;  // the two colours left and right, else top and bottom
        bool stored_turned = false;
    };
    const Shape shapes[] = {{"широка.jpg", 1600, 1000, true},
                            {"висока.png", 600, 1400, false},
                            {"висока от телефон.jpg", 600, 1400, false, true}};
    QTemporaryDir dir;
    for (const Shape& shape : shapes) {
        const QString photo = dir.filePath(QString::fromUtf8(shape.name));
        if (shape.stored_turned) {
            // Stored as the phone's sensor saw it: the top colour at the left.
            make_two_colour_photo(photo, shape.height, shape.width, true);
            // A quarter turn clockwise brings the left edge to the top, so the stored 1400 x 600
            // picture with RED at the left is seen as 600 x 1400 with RED above BLUE. If the tag
            // were ignored, the photo would lie on its side and the samples would miss.
            turn_by_tag(photo);
        } else {
            make_two_colour_photo(photo, shape.width, shape.height, shape.side_by_side);
        }
        for (const Format& format : FORMATS()) {
            SCOPED_TRACE(std::string(shape.name) + " in " + format.name.toStdString());
            const QString png = dir.filePath("comp_" + format.name + ".png");
            ASSERT_TRUE(make_composite(format.frame, photo, png));
            const QImage image(png);
            ASSERT_EQ(image.size(), format.frame);
            // Where the photo stands: as large as fits, centred.
            const double scale = std::min(format.frame.width() / double(shape.width),
                                          format.frame.height() / double(shape.height));
            // The smaller of the two ratios makes the photo touch one pair of edges. For 1600 x
            // 1000 in a 1080 x 1920 frame that is min(0.675, 1.92), so the photo is 1080 x 675
            // with left 0 and top 622. In 1920 x 1080 it is 1.08, which gives 1728 x 1080 and left
            // 96.
            const int w = static_cast<int>(std::lround(shape.width * scale));
            const int h = static_cast<int>(std::lround(shape.height * scale));
            const int left = (format.frame.width() - w) / 2;
            const int top = (format.frame.height() - h) / 2;
            // Inside the photo, a quarter and three quarters across its colours, untouched; beside
            // it, wherever the frame leaves a band, the same colours blurred and darkened.
            std::vector<Sample> samples;
            // The point moves to a quarter only along the side on which the colours change and
            // stays in the middle of the other, far from the border between the colours.
            const int first_x = left + (shape.side_by_side ? w / 4 : w / 2);
            const int first_y = top + (shape.side_by_side ? h / 2 : h / 4);
            const int second_x = left + (shape.side_by_side ? 3 * w / 4 : w / 2);
            const int second_y = top + (shape.side_by_side ? h / 2 : 3 * h / 4);
            samples.push_back({first_x, first_y, Expect::first});
            samples.push_back({second_x, second_y, Expect::second});
            // Samples lie 6 pixels inside the photo and 10 outside it, so a band of at least 20
            // pixels holds them with room for rounding. The band shows the background's own colour
            // right up to the photo, as the blur is applied before the photo is laid on top.
            if (left >= 20) {  // bands left and right, at the photo's own colours
                samples.push_back({left + 6, first_y, Expect::first});
                samples.push_back({left - 10, first_y, Expect::dark_first});
                samples.push_back({left + w + 10, second_y, Expect::dark_second});
            }
            if (top >= 20) {  // bands above and below
                samples.push_back({first_x, top + 6, Expect::first});
                samples.push_back({first_x, top - 10, Expect::dark_first});
                samples.push_back({second_x, top + h + 10, Expect::dark_second});
            }
            // Without a band the darkened background would go unsampled, so a new shape or format
            // with matching proportions fails here instead of passing with less checked.
            EXPECT_TRUE(left >= 20 || top >= 20) << "neither photo has a format's own shape";
            for (const Sample& s : samples) {
                const QRgb p = image.pixel(s.x, s.y);
                EXPECT_TRUE(matches(p, s.expect))
                    << "(" << s.x << "," << s.y << ") is " << qRed(p) << " " << qGreen(p) << " "
                    << qBlue(p) << ", expected kind " << static_cast<int>(s.expect);
            }
        }
    }
}

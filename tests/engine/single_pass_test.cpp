/*
 * Tests the two FFmpeg runs that turn a list of photos into a narrated video. The first run lays
 * every photo out as one raw RGB composite. The second reads that file, zooms the composites into
 * slides and adds captions, voice and optional music. The argument vectors are compared with ones
 * written out in full, the decoding sizes with worked numbers and with what FFmpeg decodes, and a
 * few tests render real files and probe them. The raw file has no header, so both runs must be
 * given the same frame size, and the composites must exist before the second run starts.
 */
#include "steps/single_pass.h"

#include "core/format.h"
#include "steps/captions.h"
#include "support/test_support.h"
#include "util/photo_size.h"
#include "util/settings.h"
#include "util/tools.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

using namespace ad_pipeline;
using test_support::CoutCapture;
using test_support::probe_stream;

namespace {

// Photo `i` as its composite of `size` ("width:height"), after `scale` when given. Written out
// whole once, so that the golden vectors below read as the command lines they are.
QString composite(int i, const QString& scale = {}, const QString& size = "1080:1920") {
    // The photo's first frame is split in two. One copy grows until it covers the frame, then is
    // cropped, blurred and darkened; the other shrinks until it fits and is laid over the centre.
    // The closing setsar=1 evens out the pixel shape, which concat requires to be equal across its
    // inputs. composite(1, "1100:500") starts with
    // "[1:v]trim=end_frame=1,scale=1100:500[photo1];", while an empty `scale` leaves no filter
    // there at all.
    return QStringLiteral(
               "[%1:v]trim=end_frame=1%2[photo%1];[photo%1]split=2[a%1][b%1];[a%1]scale=%3:force_"
               "original_aspect_ratio=increase,crop=%3,boxblur=25:1,eq=brightness=-0.08[bg%1];[b%1]"
               "scale=%3:force_original_aspect_ratio=decrease[fg%1];[bg%1][fg%1]overlay=(W-w)/"
               "2:(H-h)/2[fit%1];[fit%1]setsar=1[comp%1];")
        .arg(i)
        .arg(scale.isEmpty() ? QString() : QStringLiteral(",scale=") + scale)
        .arg(size);
}

// The final run's picture: the composites zoomed into slides of `size` ("widthxheight").
QString zoom(const QString& frames, const QString& size = "1080x1920") {
    // `frames` lands in zoompan's "d" as it stands, so it is either a plain number or an
    // expression that brings its own quotes, without which its commas would end the filter. The
    // zoom grows by 0.001 per output frame and stops at 1.15, reached after 150 frames, or 6
    // seconds at 25 fps. The caption script is named without a folder, so the run has to start in
    // the folder that holds it.
    return "[0:v]setsar=1,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p,zoompan=z='min("
           "zoom+0.0010,1.15)':d=" +
           frames + ":s=" + size +
           ":fps=25,setparams=range=tv:color_primaries=bt709:color_trc=bt709:colorspace=bt709,ass="
           "captions.ass[vout]";
}

// The red, green and blue bytes of the pixel at (x, y) of the frame shown at `seconds`.
QByteArray pixel_at(const QString& video, double seconds, int x, int y) {
    QProcess process;
    // Cropping to one pixel in rgb24 makes the whole output three bytes. When FFmpeg cannot start,
    // or no frame exists at that time, the result is empty, so callers must check its size before
    // indexing.
    process.start("ffmpeg", {"-v", "error", "-ss", fmt_num(seconds), "-i", video, "-frames:v", "1",
                             "-vf", QStringLiteral("crop=1:1:%1:%2,format=rgb24").arg(x).arg(y),
                             "-f", "rawvideo", "-"});
    process.waitForFinished(-1);
    return process.readAllStandardOutput();
}

// The size of the first picture FFmpeg decodes from `photo`, turned as FFmpeg turns it.
QString decoded_size(const QString& photo, const QString& dir) {
    // The photo is written out as a PNG and that file is probed, because the turn told by EXIF is
    // applied on decoding and probing the photo itself would give its stored size. The name is the
    // same for every call with one folder, so the size has to be read before the next photo is
    // decoded.
    const QString png = dir + "/decoded.png";
    test_support::ffmpeg({"-i", photo, "-frames:v", "1", png});
    return probe_stream(png, "v", "width") + 'x' + probe_stream(png, "v", "height");
}

// `jpeg` with an EXIF segment telling `orientation` right after its start, in either byte order.
QByteArray with_orientation(const QByteArray& jpeg, int orientation, bool big_endian) {
    // Writes a 16-bit number in the byte order chosen for the TIFF part: 0x0112 becomes 01 12 when
    // big-endian and 12 01 when little-endian.
    const auto two = [big_endian](int value) {
        const char high = static_cast<char>(value >> 8), low = static_cast<char>(value & 0xFF);
        return big_endian ? QByteArray(1, high) + low : QByteArray(1, low) + high;
    };
    // The offset of the first directory, counted from the start of the TIFF header: 8, right
    // behind the header's own eight bytes. The explicit length matters, since a literal holding
    // zero bytes would otherwise be cut at the first of them.
    const QByteArray four = big_endian ? QByteArray("\0\0\0\x08", 4) : QByteArray("\x08\0\0\0", 4);
    // A TIFF header and one directory of one entry: orientation, a SHORT, count 1.
    const QByteArray tiff =
        QByteArray(big_endian ? "MM" : "II") + two(42) + four + two(1) + two(0x0112) + two(3) +
        (big_endian ? QByteArray("\0\0\0\x01", 4) : QByteArray("\x01\0\0\0", 4)) +
        two(orientation) + QByteArray(2, '\0') + QByteArray(4, '\0');
    const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    // A JPEG segment's length counts its own two bytes but not the marker. The body is 6 + 26 = 32
    // bytes, so 34 is written. It goes out high byte first whatever the order inside the TIFF
    // part, because JPEG itself is big-endian.
    const int length = static_cast<int>(body.size()) + 2;
    // The segment goes between the two-byte start marker and the rest of the file; the picture
    // data stays as it was.
    return jpeg.left(2) + QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) +
           body + jpeg.mid(2);
}

// Both runs start so; the tool's command is known only once the test has started.
QStringList head() { return {FFMPEG_BIN(), "-y", "-filter_complex_threads", "1"}; }
// "-shortest" ends the video with whichever of picture and sound ends first, so a test that counts
// frames needs a voice track at least as long as its slides. The output name is relative to the
// folder the run starts in.
const QStringList ENCODE{
    "-c:v",  "libx264",    "-preset",   "veryfast",     "-colorspace", "bt709", "-color_primaries",
    "bt709", "-color_trc", "bt709",     "-color_range", "tv",          "-c:a",  "aac",
    "-b:a",  "160k",       "-shortest", "final.mp4"};

}  // namespace

TEST(single_pass, composites_argument_vectors_decode_every_photo_at_the_size_it_is_shown) {
    struct Case {
        const char* name;
        QStringList photos;
        QList<PhotoDecode> decodes;
        QStringList expected;
    };
    const QString odd = QStringLiteral("/снимки/оферта 'нова', цена: 5 лв [1].jpg");
    const QString percent = QStringLiteral("/снимки/оферта%d -50%.jpg");
    const QString out = "composites.rgb";
    // One output frame is asked for per photo, and "passthrough" keeps FFmpeg from repeating or
    // dropping frames to even out their timing. Either would shift the slides, as the raw file
    // tells its frames apart by position alone.
    const auto tail = [&out](const char* count) {
        return QStringList{"-map", "[composites]", "-fps_mode", "passthrough", "-frames:v", count,
                           "-f",   "rawvideo",     out};
    };
    // A decode holds the number of halvings, whether the decoder does them, and the resulting
    // size. Decoder halvings become "-lowres" ahead of that photo's "-i", as an input option
    // applies to the next input; the others become a scale filter inside the photo's composite. A
    // default decode adds neither. "-pattern_type none" is expected just for the path with a
    // percent sign.
    const QList<Case> cases{
        {"one photo as it is",
         {"/снимки/а.png"},
         {PhotoDecode{}},
         head() +
             QStringList{
                 "-i", "/снимки/а.png", "-filter_complex",
                 composite(0) +
                     "[comp0]concat=n=1:v=1:a=0,format=rgb24,setpts=N/(25*TB)[composites]"} +
             tail("1")},
        {"a JPEG halved by its decoder, a PNG scaled to a quarter, a WebP as it is",
         {"/с/0.jpg", "/с/1.png", "/с/2.webp"},
         {{1, true, 2000, 1500}, {2, false, 1100, 500}, {}},
         head() +
             QStringList{"-lowres", "1", "-i", "/с/0.jpg", "-i", "/с/1.png", "-i", "/с/2.webp"} +
             QStringList{"-filter_complex", composite(0) + composite(1, "1100:500") + composite(2) +
                                                "[comp0][comp1][comp2]concat=n=3:v=1:a=0,format="
                                                "rgb24,setpts=N/(25*TB)[composites]"} +
             tail("3")},
        // Quotes, commas, colons and brackets would end or split a filter's arguments and "%"
        // starts a numbered sequence: the paths stay out of the graph, "%" read literally.
        {"paths with characters that mean something to ffmpeg",
         {odd, percent},
         {{3, true, 1500, 1125}, {1, true, 2000, 1500}},
         head() +
             QStringList{"-lowres", "3", "-i", odd, "-lowres", "1", "-pattern_type", "none", "-i",
                         percent} +
             QStringList{
                 "-filter_complex",
                 composite(0) + composite(1) +
                     "[comp0][comp1]concat=n=2:v=1:a=0,format=rgb24,setpts=N/(25*TB)[composites]"} +
             tail("2")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(composites_args({W, H}, c.photos, c.decodes, out), c.expected);
    }
}

TEST(single_pass, argument_vectors_zoom_every_composite_as_long_as_its_slide_clip) {
    // The folder name is full of characters that filter arguments treat specially. The paths go in
    // whole and the expected vectors hold bare file names, so none of those characters reaches the
    // filter graph.
    const QString job = QStringLiteral("/tmp/изход/_work_video 'a', 50% [1]");
    const QString voice = job + "/voice.wav", ass = job + "/captions.ass", out = job + "/final.mp4";
    const QStringList inputs{"-f",        "rawvideo", "-pixel_format",  "rgb24", "-video_size",
                             "1080x1920", "-i",       "composites.rgb", "-i",    "voice.wav"};
    // The voice is input 1 and the music input 2, after the raw picture. "duration=first" lets the
    // voice decide how long the mix lasts, and "normalize=0" stops amix from lowering both inputs.
    const QString mix =
        "[1:a]volume=1.0[v];[2:a]volume=1.0[m];[v][m]amix=inputs=2:duration=first:normalize=0["
        "aout]";
    // A single slide gives a plain frame count: 2.5 seconds at 25 fps is 62.5, rounded up to 63.
    // Without music the voice is mapped straight from its input and no mixing filter appears.
    EXPECT_EQ(
        single_pass_args({.frame = {W, H},
                          .picture = job + "/composites.rgb",
                          .lengths = {2.5},
                          .voice = voice,
                          .captions = ass,
                          .out = out}),
        (head() + inputs +
         QStringList{"-filter_complex", zoom("63"), "-map", "[vout]", "-map", "1:a"} + ENCODE));
    // Each slide as many frames as "-t" keeps of its clip: 40, 42.5 rounded up, 100.49999975
    // rounded down.
    EXPECT_EQ(single_pass_args({.frame = {W, H},
                                .picture = job + "/composites.rgb",
                                .lengths = {1.6, 1.7, 4.0199999},
                                .voice = voice,
                                .captions = ass,
                                .music = "music.wav",
                                .out = out}),
              (head() + inputs +
               QStringList{"-i", "music.wav", "-filter_complex",
                           zoom("'if(eq(in,0),40,if(eq(in,1),43,100))'") + ";" + mix, "-map",
                           "[vout]", "-map", "[aout]"} +
               ENCODE));
}

TEST(single_pass, a_photo_is_halved_while_it_stays_as_large_as_it_is_shown) {
    struct Case {
        int width, height, reduction;
    };
    // A halving is allowed while the result still reaches the frame in width or in height, since
    // the fitted photo touches just one of the two. 4000 x 3000 gives 2000 x 1500, wide enough for
    // 1080, but 1000 x 750 reaches neither side, so it stops at 1. The pairs 2160 and 2159, 3840
    // and 3839 sit on either side of the limit. 20000 x 20000 would still be large enough after a
    // fourth halving, yet the count stops at 3, an eighth.
    const Case cases[] = {
        {4000, 3000, 1},  {3000, 4000, 1},   {2000, 2000, 0}, {1080, 1920, 0}, {1, 1, 0},
        {2160, 100, 1},   {2159, 3839, 0},   {100, 3840, 1},  {4320, 10, 2},   {4319, 7679, 1},
        {12000, 9000, 3}, {20000, 20000, 3}, {8640, 1, 3},    {600, 15360, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(c.width).arg(c.height).toStdString());
        EXPECT_EQ(photo_reduction({W, H}, c.width, c.height), c.reduction);
    }
    // Against each format's own frame: a landscape one is shown 1920 wide and 1080 high, the
    // square one 1080 both ways, the feed's 1350 high.
    struct FormatCase {
        const char* format;
        int width, height, reduction;
    };
    // The same photo can get another answer in another frame: 4320 x 10 is halved twice for a
    // width of 1080 but once for 1920, as 1080 would then be too narrow.
    const FormatCase in_formats[] = {
        {"landscape", 4320, 10, 1}, {"landscape", 100, 4320, 2},    {"landscape", 3839, 2159, 0},
        {"square", 100, 2160, 1},   {"square", 2159, 2159, 0},      {"feed", 100, 2700, 1},
        {"feed", 100, 2699, 0},     {"vertical-safe", 4320, 10, 2},
    };
    for (const FormatCase& c : in_formats) {
        SCOPED_TRACE(
            QStringLiteral("%1x%2 in %3").arg(c.width).arg(c.height).arg(c.format).toStdString());
        EXPECT_EQ(photo_reduction(find_format(c.format)->frame, c.width, c.height), c.reduction);
    }
}

TEST(single_pass, a_photos_header_tells_the_size_ffmpeg_decodes_it_at) {
    QTemporaryDir dir;
    const QString plain = dir.filePath("4400x2400.jpg");
    test_support::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=4400x2400", "-frames:v", "1", plain});
    const QByteArray jpeg = test_support::read_file(plain);
    struct Case {
        QString name;
        std::optional<PhotoHeader> header;
    };
    QList<Case> cases;
    // Orientations 5 to 8 turn the picture by a quarter; either byte order of its EXIF.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const QString name = QStringLiteral("orientation %1.jpg").arg(orientation);
        test_support::write_bytes(dir.filePath(name),
                                  with_orientation(jpeg, orientation, orientation % 2 == 0));
        cases.append({name, orientation >= 5 ? PhotoHeader{2400, 4400, true}
                                             : PhotoHeader{4400, 2400, true}});
    }
    // A lossless JPEG has the same extension as an ordinary one, but its header must report that
    // the decoder cannot scale it, or "-lowres" would be chosen for it.
    test_support::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=2400x1800", "-frames:v", "1", "-c:v",
                          "ljpeg", "-pix_fmt", "bgr24", dir.filePath("без загуби.jpg")});
    cases.append({"без загуби.jpg", PhotoHeader{2400, 1800, false}});
    test_support::ffmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=3000x1700", "-frames:v", "1", dir.filePath("a.png")});
    cases.append({"a.png", PhotoHeader{3000, 1700, false}});
    // Lossy and lossless WebP store their size in different kinds of chunk, so both are read. The
    // odd width and height would show up a size rounded to even numbers.
    for (const char* lossless : {"0", "1"}) {
        const QString name = QStringLiteral("webp %1.webp").arg(lossless);
        test_support::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=2301x1203", "-frames:v", "1",
                              "-lossless", lossless, dir.filePath(name)});
        cases.append({name, PhotoHeader{2301, 1203, false}});
    }
    // Three inputs that yield no header: text under a photo's name, a JPEG cut off after 100
    // bytes, and a path where no file was written.
    test_support::write_bytes(dir.filePath("текст.jpg"), "Това е текст, не снимка.\n");
    cases.append({"текст.jpg", std::nullopt});
    test_support::write_bytes(dir.filePath("само начало.jpg"), jpeg.left(100));
    cases.append({"само начало.jpg", std::nullopt});
    cases.append({"няма такава.jpg", std::nullopt});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const std::optional<PhotoHeader> header = read_photo_header(dir.filePath(c.name));
        // This has to stop the test on a mismatch, since the lines below dereference both
        // optionals.
        ASSERT_EQ(header.has_value(), c.header.has_value());
        if (!header) continue;
        EXPECT_EQ(header->width, c.header->width);
        EXPECT_EQ(header->height, c.header->height);
        EXPECT_EQ(header->decoder_scales, c.header->decoder_scales);
        // Holds the expected numbers against FFmpeg itself: the size read from the header must
        // equal that of the picture it decodes, turn included.
        EXPECT_EQ(QStringLiteral("%1x%2").arg(header->width).arg(header->height),
                  decoded_size(dir.filePath(c.name), dir.path()));
    }
    // A quarter turn decides how far a photo is halved: upright it is shown 1080 wide, turned
    // 1920 high; in a landscape frame the other way round.
    const QSize landscape = find_format("landscape")->frame;
    // The 4400 x 2400 photo can be quartered to 1100 x 600 in the upright frame, but turned to
    // 2400 x 4400 it stops at 1200 x 2200, because 600 x 1100 reaches neither 1080 wide nor 1920
    // high. A photo without a readable header gets the default decode, the same as one too small
    // to halve.
    const struct {
        QSize frame;
        const char* name;
        PhotoDecode decode;
    } decodes[] = {
        {{W, H}, "orientation 1.jpg", {2, true, 1100, 600}},
        {{W, H}, "orientation 6.jpg", {1, true, 1200, 2200}},
        {{W, H}, "без загуби.jpg", {1, false, 1200, 900}},
        {{W, H}, "текст.jpg", {}},
        {landscape, "orientation 1.jpg", {1, true, 2200, 1200}},
        {landscape, "orientation 6.jpg", {2, true, 600, 1100}},
        {landscape, "без загуби.jpg", {}},
    };
    for (const auto& c : decodes) {
        SCOPED_TRACE(QStringLiteral("%1 in %2x%3")
                         .arg(c.name)
                         .arg(c.frame.width())
                         .arg(c.frame.height())
                         .toStdString());
        EXPECT_EQ(photo_decode(c.frame, dir.filePath(c.name)), c.decode);
    }
}

TEST(single_pass, composites_of_photos_decoded_smaller_keep_the_picture) {
    QTemporaryDir dir;
    // Camera-like noise, which the smaller decoding cannot simply keep, in each way of making a
    // photo smaller: halved and quartered by the JPEG decoder (one turned by its EXIF), a PNG
    // and a lossless JPEG scaled.
    const QString camera = dir.filePath("камера.jpg");
    test_support::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=4000x3000", "-vf", "noise=alls=12",
                          "-q:v", "3", "-frames:v", "1", camera});
    const QString wide = dir.filePath("широка.jpg");
    test_support::ffmpeg({"-f", "lavfi", "-i", "smptehdbars=size=4400x2400", "-vf", "noise=alls=12",
                          "-q:v", "3", "-frames:v", "1", wide});
    const QString turned = dir.filePath("обърната.jpg");
    // Orientation 6 makes the same pixels count as 2400 x 4400, so this photo and the one it is
    // made from are halved differently within one run.
    test_support::write_bytes(turned, with_orientation(test_support::read_file(wide), 6, true));
    const QString png = dir.filePath("картина.png");
    test_support::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=4400x2400", "-frames:v", "1", png});
    const QString lossless = dir.filePath("без загуби.jpg");
    test_support::ffmpeg({"-f", "lavfi", "-i", "rgbtestsrc=size=2400x1800", "-frames:v", "1",
                          "-c:v", "ljpeg", "-pix_fmt", "bgr24", lossless});
    const QStringList photos{camera, wide, turned, png, lossless};
    const QList<PhotoDecode> expected{{1, true, 2000, 1500},
                                      {2, true, 1100, 600},
                                      {1, true, 1200, 2200},
                                      {2, false, 1100, 600},
                                      {1, false, 1200, 900}};
    // Checked before rendering, so that the comparison below is known to cover all these ways of
    // shrinking and not five photos decoded whole.
    for (qsizetype i = 0; i < photos.size(); ++i)
        EXPECT_EQ(photo_decode({W, H}, photos[i]), expected[i]) << photos[i].toStdString();

    // Each photo decoded as small as the frame allows, in the standard frame and in the landscape
    // one, where the wide photos are halved less and the turned one more.
    for (const QSize frame : {QSize(W, H), find_format("landscape")->frame}) {
        const QString size = QStringLiteral("%1x%2").arg(frame.width()).arg(frame.height());
        SCOPED_TRACE(size.toStdString());
        CoutCapture log;
        const QString smaller = dir.filePath("smaller.rgb");
        ASSERT_TRUE(make_composites(frame, photos, smaller, dir.path()))
            << log.text().toStdString();
        // The reference: the same photos with default decodes, hence at full size. Its bare output
        // name resolves against the folder passed to the run, where it is read back below.
        ASSERT_TRUE(
            run(composites_args(frame, photos, QList<PhotoDecode>(photos.size()), "whole.rgb"),
                dir.path()))
            << log.text().toStdString();
        // Three bytes per pixel and one frame per photo: 1080 x 1920 x 3 x 5 = 31104000 bytes. A
        // lost or extra composite would change the size. The first factor is made 64-bit so that
        // the whole product is computed that way.
        EXPECT_EQ(QFile(smaller).size(),
                  qint64{frame.width()} * frame.height() * 3 * photos.size());
        // Raw video says nothing about itself, so the comparison has to be told the pixel format
        // and frame size.
        const double psnr = test_support::luma_psnr(
            smaller, dir.filePath("whole.rgb"),
            {"-f", "rawvideo", "-pixel_format", "rgb24", "-video_size", size});
        RecordProperty(("luma_psnr_db_" + size).toStdString(), std::to_string(psnr));
        // The two files need not match byte for byte, as the shrinking filters differ; a luma PSNR
        // of 40 dB is the least that passes. The measured value is recorded above even when the
        // check holds.
        EXPECT_GE(psnr, 40.0);
    }
}

// A job folder with a voice track of `seconds` and a caption script without captions.
class single_pass_run : public testing::Test {
protected:
    void SetUp() override {
        // Two seconds of sound match the two one-second slides the tests use, so "-shortest"
        // leaves all 50 frames in place.
        test_support::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "voice.wav"},
                             job.path());
        // The final run's graph names the caption script even when there is nothing to say, so the
        // file has to be there.
        build_ass(standard_format(), {}, job.filePath("captions.ass"));
    }

    // `photos` here is the list of paths and hides the temporary folder of the same name. The
    // second run starts only if the first succeeded, so a photo that cannot be read leaves no
    // final video behind.
    bool render(const QStringList& photos, const QList<double>& lengths) {
        const QString composites = job.filePath("composites.rgb");
        return make_composites({W, H}, photos, composites, job.path()) &&
               render_single_pass({.frame = {W, H},
                                   .picture = composites,
                                   .lengths = lengths,
                                   .voice = job.filePath("voice.wav"),
                                   .captions = job.filePath("captions.ass"),
                                   .out = job.filePath("final.mp4")},
                                  job.path());
    }

    // GoogleTest builds a new fixture for each test, so both folders start empty and are removed
    // afterwards. Photos are kept out of the job folder, which makes the runs reach them by full
    // path.
    QTemporaryDir job;
    QTemporaryDir photos;
};

TEST_F(single_pass_run, a_moving_picture_gives_its_first_frame_as_its_slide) {
    // Three frames of green: taken whole, they would make the first slide three times as long and
    // push the red one out of its place.
    const QString moving = photos.filePath("движеща се.gif");
    const QString red = photos.filePath("червена.png");
    test_support::ffmpeg({"-f", "lavfi", "-i", "color=c=green:s=320x240:r=5:d=0.6", moving});
    test_support::ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=320x240", "-frames:v", "1", red});
    // Makes sure the GIF really holds several frames; with one, the test would pass without
    // proving anything.
    ASSERT_EQ(probe_stream(moving, "v", "nb_frames"), "3");

    CoutCapture log;
    ASSERT_TRUE(render({moving, red}, {1.0, 1.0})) << log.text().toStdString();
    const QString video = job.filePath("final.mp4");
    // Two slides of one second at 25 fps: the moving picture adds no frames of its own.
    EXPECT_EQ(probe_stream(video, "v", "nb_frames"), "50");
    // Each time lies in the middle of its slide, half a second from the cut at 1.0.
    for (const auto& [seconds, green] : {std::pair{0.5, true}, std::pair{1.5, false}}) {
        SCOPED_TRACE(seconds);
        // A 320 x 240 photo is fitted to 1080 x 810 and covers rows 555 to 1364, so the centre
        // pixel comes from the photo and not from its blurred fill.
        const QByteArray middle = pixel_at(video, seconds, 540, 960);
        ASSERT_EQ(middle.size(), 3);
        // The bytes go through an unsigned type because char may be signed, which would turn 255
        // into -1. FFmpeg's "green" is 0x008000, about 128 in the green channel, hence a limit of
        // 100 there against 200 for red.
        const int r = static_cast<quint8>(middle[0]), g = static_cast<quint8>(middle[1]);
        EXPECT_EQ(green, g > 100 && r < 60) << r << ' ' << g;
        EXPECT_EQ(!green, r > 200 && g < 60) << r << ' ' << g;
    }
}

TEST_F(single_pass_run, photos_whose_composites_scale_unevenly_make_one_video) {
    // 800 x 1400 fills the frame at 1097 x 1920: its blurred fill's pixels come out 7680:7679,
    // which the concatenation of composites refused beside a photo that scales evenly.
    const QString tall = photos.filePath("висока.png");
    // 540 x 960 doubles exactly to 1080 x 1920, so its pixels stay square and differ from those of
    // the tall photo unless both composites are reset.
    const QString even = photos.filePath("равна.png");
    test_support::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=800x1400", "-frames:v", "1", tall});
    test_support::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=540x960", "-frames:v", "1", even});

    CoutCapture log;
    ASSERT_TRUE(render({even, tall}, {1.0, 1.0})) << log.text().toStdString();
    EXPECT_EQ(probe_stream(job.filePath("final.mp4"), "v", "nb_frames"), "50");
}

TEST_F(single_pass_run, a_photo_ffmpeg_cannot_read_fails_with_the_tools_report) {
    const QString good = photos.filePath("снимка.jpg");
    const QString broken = photos.filePath("не е снимка.jpg");
    test_support::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240", "-frames:v", "1", good});
    test_support::write_bytes(broken, "Това е текст, не снимка.\n");

    CoutCapture log;
    EXPECT_FALSE(render({good, broken}, {1.0, 1.0}));
    // The expected command can use default decodes because neither photo is halved: 320 x 240 is
    // too small and the text file has no header to read. The output is a bare name since the run
    // starts in the job folder.
    const QStringList args =
        composites_args({W, H}, {good, broken}, {PhotoDecode{}, PhotoDecode{}}, "composites.rgb");
    EXPECT_TRUE(log.text().startsWith("ГРЕШКА: " + args.join(' ') + '\n'))
        << log.text().toStdString();
    EXPECT_TRUE(log.text().contains(broken)) << log.text().toStdString();
    // The first run failed, so the final one must not have been started.
    EXPECT_FALSE(QFile::exists(job.filePath("final.mp4")));
}

TEST(single_pass, both_runs_take_the_formats_frame_size) {
    // The composites take the size as "1920:1080" in their filters, while the final run needs
    // "1920x1080" twice, for reading the raw file and for zoompan's output. If one of them kept
    // the upright size, the raw bytes would be cut into wrong rows or the slides come out in the
    // wrong shape.
    const QSize landscape = find_format("landscape")->frame;
    EXPECT_EQ(
        composites_args(landscape, {"/снимки/а.jpg"}, {PhotoDecode{}}, "composites.rgb"),
        (head() +
         QStringList{"-i", "/снимки/а.jpg", "-filter_complex",
                     composite(0, {}, "1920:1080") +
                         "[comp0]concat=n=1:v=1:a=0,format=rgb24,setpts=N/(25*TB)[composites]",
                     "-map", "[composites]", "-fps_mode", "passthrough", "-frames:v", "1", "-f",
                     "rawvideo", "composites.rgb"}));
    EXPECT_EQ(single_pass_args({.frame = landscape,
                                .picture = "/j/composites.rgb",
                                .lengths = {2.5},
                                .voice = "/j/voice.wav",
                                .captions = "/j/captions.ass",
                                .out = "/j/final.mp4"}),
              (head() +
               QStringList{"-f", "rawvideo", "-pixel_format", "rgb24", "-video_size", "1920x1080",
                           "-i", "composites.rgb", "-i", "voice.wav", "-filter_complex",
                           zoom("63", "1920x1080"), "-map", "[vout]", "-map", "1:a"} +
               ENCODE));
}

/*
 * Compares the FFmpeg argument list that preview_args builds, once for a bare photo and once with
 * a logo, then runs make_preview on a file that is no image and on a gradient. The last test also
 * renders a whole advert from the same photo, hook, format and look, reads the hook's times from
 * the caption script that the job leaves, and takes the advert's frame at their middle. The render
 * has to come before that reading, since the length of the spoken hook is not known in advance.
 */
#include "steps/preview.h"

#include "render/render.h"
#include "speech/espeak_speech.h"
#include "support/standin_job.h"
#include "support/test_support.h"
#include "util/settings.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ad_pipeline;
using test_support::read_file;

namespace {

// Seconds from a caption script's time, "h:mm:ss.cc".
double seconds(const QString& time) {
    // "1:02:03.50" gives 3600 + 120 + 3.5 = 3723.5. The text must hold both colons, since all
    // three parts are indexed.
    const QStringList parts = time.split(':');
    return parts[0].toDouble() * 3600 + parts[1].toDouble() * 60 + parts[2].toDouble();
}

class preview : public standin_job::StandInJob {};

}  // namespace

// FFmpeg could take the "%d" in the name for a numbered sequence; "-pattern_type none" makes it a
// plain file name. The 1 passed after the photo comes out as "-lowres 1". The setpts puts the
// single frame at one second, so that ass draws the caption as it stands then.
TEST_F(preview, is_the_renders_composite_zoom_and_captions_in_one_run_of_one_frame) {
    EXPECT_EQ(
        preview_args({1080, 1350}, "/снимки/a%d.jpg", 1, "preview.ass", "preview.png"),
        QStringList({FFMPEG_BIN(), "-y", "-lowres", "1", "-pattern_type", "none", "-i",
                     "/снимки/a%d.jpg", "-filter_complex",
                     "[0:v]split=2[a][b];[a]scale=1080:1350:force_original_aspect_ratio=increase,"
                     "crop=1080:1350,boxblur=25:1,eq=brightness=-0.08[bg];[b]scale=1080:1350:force_"
                     "original_aspect_ratio=decrease[fg];[bg][fg]overlay=(W-w)/2:(H-h)/"
                     "2[comp];[comp]setsar=1,scale=out_color_matrix=bt709:out_range=tv,format="
                     "yuv420p,zoompan=z='min(zoom+0.0010,1.15)':d=1:s=1080x1350:fps=25,setparams="
                     "range=tv:color_primaries=bt709:color_trc=bt709:colorspace=bt709,setpts=1.0/"
                     "TB,ass=preview.ass[preview]",
                     "-map", "[preview]", "-frames:v", "1", "preview.png"}));
}

// The box {860, 79, 142, 72} is used in two places: its size in scale=142:72, its corner in
// overlay=860:79. Drawing ass on [branded], after that overlay, is what keeps the caption on top.
TEST_F(preview, puts_the_logo_over_the_photo_and_under_the_caption_as_the_advert_does) {
    // The percent sign calls for "-pattern_type none" on the logo's input. The comma and the
    // quotes need no escaping, as the name is an argument of its own and not part of the filter
    // graph.
    const Branding brand{.logo = "/лого, \"ново\" 100%.png", .logo_box = {860, 79, 142, 72}};
    EXPECT_EQ(
        preview_args({1080, 1350}, "/снимки/a.jpg", 0, "preview.ass", "preview.png", brand),
        QStringList(
            {FFMPEG_BIN(), "-y", "-i", "/снимки/a.jpg", "-f", "image2", "-pattern_type", "none",
             "-i", "/лого, \"ново\" 100%.png", "-filter_complex",
             "[0:v]split=2[a][b];[a]scale=1080:1350:force_original_aspect_ratio=increase,crop=1080:"
             "1350,boxblur=25:1,eq=brightness=-0.08[bg];[b]scale=1080:1350:force_original_aspect_"
             "ratio=decrease[fg];[bg][fg]overlay=(W-w)/2:(H-h)/"
             "2[comp];[comp]setsar=1,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p,"
             "zoompan=z='min(zoom+0.0010,1.15)':d=1:s=1080x1350:fps=25,setparams=range=tv:color_"
             "primaries=bt709:color_trc=bt709:colorspace=bt709,setpts=1.0/"
             "TB[zoomed];[1:v]scale=142:72,format=rgba,scale=out_color_matrix=bt709:out_range=tv,"
             "format=yuva420p,setparams=range=tv:color_primaries=bt709:color_trc=bt709:colorspace="
             "bt709[logo];[zoomed][logo]overlay=860:79[branded];[branded]ass=preview.ass[preview]",
             "-map", "[preview]", "-frames:v", "1", "preview.png"}));
}

TEST_F(preview, of_an_unreadable_photo_fails_and_writes_no_frame) {
    QTemporaryDir dir;
    // The file exists and is named as a JPEG, so what fails is reading its contents, not finding
    // it.
    test_support::write_bytes(dir.filePath("снимка.jpg"), "Не е снимка.");
    const test_support::CoutCapture report;
    EXPECT_FALSE(make_preview({.photo = dir.filePath("снимка.jpg"), .hook = "Кука"},
                              dir.filePath("preview.png")));
    EXPECT_FALSE(QFile::exists(dir.filePath("preview.png")));
    EXPECT_TRUE(report.text().startsWith("ГРЕШКА: ")) << report.text().toStdString();
}

// The preview and the real advert's frame in the middle of the hook's caption, for one photo,
// format and look: the zoom has barely started there. The photo fills the frame, as most do in
// the format chosen for them, so that the zoom moves no edge of it.
TEST_F(preview, is_the_adverts_frame_in_the_middle_of_the_hook) {
    const QString photo = base.filePath("снимка.png");
    test_support::ffmpeg({"-f", "lavfi", "-i",
                          "gradients=s=1080x1350:c0=0x3060a0:c1=0xe0c080:x0=0:y0=0:x1=1080:y1=1350",
                          "-frames:v", "1", photo});
    const QString hook = "Чиста кухня за пет минути!";
    const Format& format = *find_format("feed");
    const CaptionLook& look = *find_look("box");

    ASSERT_TRUE(make_preview({.photo = photo, .hook = hook, .format = format, .look = look},
                             base.filePath("preview.png")));

    RenderOptions options = job_options();
    options.format = format;
    options.look = look;
    const Advert advert{.hook = hook,
                        .bullets = {"Без препарати"},
                        .cta = "Поръчай днес",
                        .images = {photo},
                        .voice = QString::fromLatin1(OFFLINE_VOICE)};
    {
        const test_support::CoutCapture quiet;
        ASSERT_TRUE(render_ad(advert, base.filePath("реклама.mp4"), options));
    }
    const QRegularExpressionMatch first =
        QRegularExpression("Dialogue: 0,([^,]+),([^,]+),")
            .match(QString::fromUtf8(read_file(in_job("captions.ass"))));
    ASSERT_TRUE(first.hasMatch());
    // A caption from 0:00:00.00 to 0:00:02.40 would be looked at 1.2 seconds in.
    const double middle = (seconds(first.captured(1)) + seconds(first.captured(2))) / 2;
    ASSERT_GT(middle, 0.5);  // the caption stands whole there
    test_support::ffmpeg({"-ss", QString::number(middle), "-i", base.filePath("реклама.mp4"),
                          "-frames:v", "1", base.filePath("кадър.png")});
    // With a peak of 255, 40 dB is a root mean square error of 2.55 levels: room for the video's
    // lossy encoding, not for a shifted caption or another zoom.
    EXPECT_GE(test_support::luma_psnr(base.filePath("preview.png"), base.filePath("кадър.png")),
              40.0);
}

// Whole adverts with the shop's logo and an end card, made by the real FFmpeg against the stand-in
// voice, small and square so that they stay quick.
#include "core/brand.h"
#include "render/render.h"
#include "support/standin_job.h"
#include "support/test_support.h"
#include "util/tools.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace ad_pipeline;
using namespace standin_job;
using test_support::CoutCapture;
using test_support::read_file;

namespace {

// The luma plane of the frame shown at `seconds` of `video`.
QByteArray gray_frame(const QString& video, double seconds) {
    QProcess process;
    process.start("ffmpeg", {"-v", "error", "-ss", fmt_num(seconds), "-i", video, "-frames:v", "1",
                             "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    process.waitForFinished(-1);
    return process.readAllStandardOutput();
}

// The smallest rectangle holding every pixel where the two frames of `size` differ by more than
// `threshold`; empty when none does.
QRect difference_bounds(const QByteArray& a, const QByteArray& b, QSize size, int threshold = 48) {
    QRect bounds;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const qsizetype i = qsizetype(y) * size.width() + x;
            if (std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i])) >
                threshold)
                bounds |= QRect(x, y, 1, 1);
        }
    return bounds;
}

int difference_at(const QByteArray& a, const QByteArray& b, QSize size, QPoint at) {
    const qsizetype i = qsizetype(at.y()) * size.width() + at.x();
    return std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]));
}

class brand : public StandInJob {
protected:
    static void SetUpTestSuite() {
        StandInJob::SetUpTestSuite();
        files = new QTemporaryDir;
        make_photo(files->filePath("снимка.jpg"), {480, 360});
        // A logo whose path holds quotes, a comma, a percent sign and Cyrillic: a white bar on a
        // transparent ground, 400 x 200 with the bar in its middle half.
        test_support::ffmpeg({"-f", "lavfi", "-i", "color=white:s=200x100", "-vf",
                              "format=rgba,pad=400:200:100:50:color=black@0", "-frames:v", "1",
                              logo()});
    }
    static void TearDownTestSuite() {
        delete files;
        files = nullptr;
        StandInJob::TearDownTestSuite();
    }
    static QString logo() { return files->filePath("лого \"O'Neil\", 100%.png"); }
    static QString photo() { return files->filePath("снимка.jpg"); }

    static Advert advert() {
        return {.hook = "Кука",
                .bullets = {"Предимство"},
                .cta = "Поръчай",
                .link = "shop.bg",
                .images = {photo()},
                .voice = VOICE};
    }
    static RenderOptions square(bool single_pass) {
        RenderOptions options = job_options();
        options.format = *find_format("square");
        options.single_pass = single_pass;
        return options;
    }

    static inline QTemporaryDir* files = nullptr;
};

// Over the photos, in its corner, from the first frame to the last: the frames differ from the same
// advert's without the logo only inside the logo's box, which lies inside the text-safe area; the
// photo shows through the logo's transparent ground.
TEST_F(brand, the_logo_stands_in_its_corner_over_the_whole_advert) {
    const QString plain = base.filePath("plain.mp4");
    const QString branded = base.filePath("branded.mp4");
    CoutCapture log;
    ASSERT_TRUE(render_ad(advert(), plain, square(false))) << log.text().toStdString();
    Advert with_logo = advert();
    with_logo.logo = logo();
    with_logo.logo_corner = LogoCorner::BottomRight;
    ASSERT_TRUE(render_ad(with_logo, branded, square(false))) << log.text().toStdString();

    const Format& format = *find_format("square");
    const QRect box = logo_box(format, {400, 200}, LogoCorner::BottomRight);
    ASSERT_TRUE(format.text_safe.contains(box));
    const double seconds = get_duration(plain);
    for (const double at : {0.0, seconds / 2, seconds - 0.1}) {
        SCOPED_TRACE(at);
        const QByteArray without = gray_frame(plain, at);
        const QByteArray with = gray_frame(branded, at);
        ASSERT_EQ(with.size(), 1080 * 1080);
        const QRect changed = difference_bounds(without, with, format.frame);
        EXPECT_TRUE(box.contains(changed)) << changed.x() << "," << changed.y() << " "
                                           << changed.width() << "x" << changed.height();
        // The bar is drawn, and the photo shows around it.
        EXPECT_FALSE(changed.isEmpty());
        EXPECT_GT(difference_at(without, with, format.frame, box.center()), 48);
        for (const QPoint corner : {box.topLeft() + QPoint(6, 6), box.bottomRight() - QPoint(6, 6)})
            EXPECT_LT(difference_at(without, with, format.frame, corner), 24);
    }
}

// The end card in one run: the advert goes on for its seconds after the voice, the card's logo
// large in the middle, its text last in the caption script, the music on under it.
TEST_F(brand, the_end_card_follows_the_last_line_with_the_music_under_it) {
    for (const bool single_pass : {true, false}) {
        SCOPED_TRACE(single_pass ? "single pass" : "step by step");
        const QString out = base.filePath(single_pass ? "one run.mp4" : "steps.mp4");
        Advert with_card = advert();
        with_card.logo = logo();
        with_card.end_card_seconds = 2;
        with_card.music = true;
        CoutCapture log;
        ASSERT_TRUE(render_ad(with_card, out, square(single_pass))) << log.text().toStdString();

        const double voice = get_duration(in_job("voice.wav"));
        const double seconds = get_duration(out);
        EXPECT_NEAR(seconds, voice + 2.0, 0.1);
        expect_advert(out, std::nullopt, {1080, 1080});
        const QString script = QString::fromUtf8(read_file(in_job("captions.ass")));
        EXPECT_TRUE(script.trimmed().endsWith("Поръчай\\Nshop.bg")) << script.toStdString();
        // The card's logo is white in the middle of its box.
        const Format& format = *find_format("square");
        const QByteArray first = gray_frame(out, 0.5);
        const QByteArray last = gray_frame(out, seconds - 0.5);
        ASSERT_EQ(first.size(), 1080 * 1080);
        ASSERT_EQ(last.size(), 1080 * 1080);
        const auto luma = [](const QByteArray& frame, QPoint at) {
            return int{static_cast<unsigned char>(frame[at.y() * 1080 + at.x()])};
        };
        const QPoint middle = card_logo_box(format, {400, 200}).center();
        EXPECT_GT(luma(last, middle), 200);
        // The corner's logo stands in its corner, top left, before the card and not on it: its
        // white bar, the middle half of its box, is there in the first frame and gone from the
        // card's, where only the darkened photo shows.
        const QRect corner = logo_box(format, {400, 200}, LogoCorner::TopLeft);
        const QRect bar(corner.x() + corner.width() / 4, corner.y() + corner.height() / 4,
                        corner.width() / 2, corner.height() / 2);
        for (const QPoint at :
             {bar.center(), bar.topLeft() + QPoint(4, 4), bar.bottomRight() - QPoint(4, 4)}) {
            SCOPED_TRACE(std::to_string(at.x()) + "," + std::to_string(at.y()));
            EXPECT_GT(luma(first, at), 200);
            EXPECT_LT(luma(last, at), 180);
        }
        // The music plays on in the last second.
        const QList<double> level =
            test_support::loudness_db(out, {{seconds - 1.0, seconds - 0.1}});
        EXPECT_GT(level[0], -50.0);
    }
}

// A logo that is no picture stops the job before anything is made, naming the file.
TEST_F(brand, a_logo_that_is_no_picture_stops_the_job) {
    const QString fake = files->filePath("лого.png");
    test_support::write_bytes(fake, "not a picture");
    Advert with_logo = advert();
    with_logo.logo = fake;
    CoutCapture log;
    EXPECT_FALSE(render_ad(with_logo, base.filePath("x.mp4"), square(true)));
    EXPECT_TRUE(log.text().contains("ГРЕШКА: логото " + QDir::toNativeSeparators(fake)))
        << log.text().toStdString();
    EXPECT_FALSE(QFile::exists(job_dir()));
}

}  // namespace

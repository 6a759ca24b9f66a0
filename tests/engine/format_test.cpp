// The formats an advert can be made in: the table itself, and a real advert in each whose captions
// all stay inside the format's text-safe rectangle.
#include "core/format.h"

#include "core/advert_limits.h"
#include "plan/timeline.h"
#include "render/render.h"
#include "steps/captions.h"
#include "support/standin_job.h"
#include "support/test_support.h"
#include "support/voice_timeline.h"
#include "util/settings.h"
#include "util/tools.h"

#include <QDir>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <ostream>
#include <vector>

using namespace ad_pipeline;
using standin_job::KEY;
using standin_job::VOICE;
using test_support::read_file;

// Readable rectangles in failures: x and y from the first pixel to the edge after the last.
inline void PrintTo(const QRect& r, std::ostream* os) {
    *os << "x " << r.left() << ".." << r.right() + 1 << ", y " << r.top() << ".." << r.bottom() + 1;
}

namespace {

// x from `left` up to `right`, y from `top` down to `bottom`, as the platforms' guides give them.
QRect edges(int left, int top, int right, int bottom) {
    return {QPoint(left, top), QPoint(right - 1, bottom - 1)};
}

}  // namespace

TEST(format, the_table_offers_five_formats_and_the_standard_one_is_todays_advert) {
    struct Row {
        const char* name;
        const char* label;
        QSize frame;
    };
    const Row rows[] = {
        {"standard", "Стандартен (1080 × 1920)", {1080, 1920}},
        {"vertical-safe", "Вертикален за TikTok, Reels и Shorts", {1080, 1920}},
        {"feed", "Лента 4:5 (Instagram, Facebook)", {1080, 1350}},
        {"square", "Квадрат 1:1", {1080, 1080}},
        {"landscape", "Хоризонтален 16:9 (YouTube)", {1920, 1080}},
    };
    ASSERT_EQ(FORMATS().size(), std::size(rows));
    for (qsizetype i = 0; i < FORMATS().size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(FORMATS()[i].name, rows[i].name);
        EXPECT_EQ(FORMATS()[i].label, rows[i].label);
        EXPECT_EQ(FORMATS()[i].frame, rows[i].frame);
        EXPECT_EQ(find_format(rows[i].name), &FORMATS()[i]);
    }
    EXPECT_EQ(find_format("tiktok"), nullptr);
    EXPECT_EQ(find_format(""), nullptr);
    EXPECT_EQ(format_names().join(' '), "standard vertical-safe feed square landscape");

    // The default is the program's first advert: its frame, sizes, places and margins.
    const Format& standard = standard_format();
    EXPECT_EQ(standard.name, "standard");
    EXPECT_EQ(standard.frame, QSize(W, H));
    EXPECT_EQ(standard.hook.font_size, FONT_SIZE);
    EXPECT_EQ(standard.hook.margin_v, 700);
    EXPECT_EQ(standard.benefit.font_size, FONT_SIZE);
    EXPECT_EQ(standard.benefit.margin_v, 200);
    EXPECT_EQ(standard.cta.font_size, CTA_FONT_SIZE);
    EXPECT_EQ(standard.cta.margin_v, 260);
    EXPECT_EQ(standard.margin_left, 60);
    EXPECT_EQ(standard.margin_right, 60);
    EXPECT_EQ(RenderOptions().format.name, "standard");
}

TEST(format, text_stays_where_the_platforms_leave_it_room) {
    // The vertical formats: what each platform covers, by the figures of its guides.
    const QList<CoveredArea> covered{
        {"TikTok", edges(0, 0, 1080, 250)},
        {"TikTok", edges(0, 1480, 1080, 1920)},
        {"TikTok", edges(910, 250, 1080, 1480)},
        {"Instagram Reels", edges(0, 0, 1080, 270)},
        {"Instagram Reels", edges(0, 1500, 1080, 1920)},
        {"YouTube Shorts", edges(0, 1440, 1080, 1920)},
    };
    struct Row {
        const char* name;
        QRect text_safe;
        bool covered;
    };
    const Row rows[] = {
        {"standard", edges(60, 60, 1020, 1740), true},
        // The platforms' common rectangle, x 65 to 910 and y 250 to 1440, clear of Reels' top.
        {"vertical-safe", edges(65, 270, 910, 1440), true},
        // 5 % of every side.
        {"feed", edges(54, 68, 1026, 1282), false},
        {"square", edges(54, 54, 1026, 1026), false},
        {"landscape", edges(96, 54, 1824, 1026), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Format& format = *find_format(row.name);
        EXPECT_EQ(format.text_safe, row.text_safe);
        EXPECT_TRUE(QRect(QPoint(), format.frame).contains(format.text_safe));
        ASSERT_EQ(format.covered.size(), row.covered ? covered.size() : 0);
        for (qsizetype i = 0; i < format.covered.size(); ++i) {
            EXPECT_EQ(format.covered[i].platform, covered[i].platform);
            EXPECT_EQ(format.covered[i].area, covered[i].area);
        }
        // Every caption's sides and bottom edge lie inside the rectangle; in the formats made for
        // the platforms, the 9-pixel outline too (today's advert has its outline reach past).
        const int outline = format.name == "standard" ? 0 : 9;
        EXPECT_GE(format.margin_left - outline, format.text_safe.left());
        EXPECT_LE(format.frame.width() - format.margin_right + outline,
                  format.text_safe.right() + 1);
        for (const CaptionPlace& place : {format.hook, format.benefit, format.cta})
            EXPECT_LE(format.frame.height() - place.margin_v + outline,
                      format.text_safe.bottom() + 1);
        // The hook stands above the benefits and the call to action.
        EXPECT_GT(format.hook.margin_v, format.cta.margin_v);
        EXPECT_GE(format.cta.margin_v, format.benefit.margin_v);
    }
    // No platform covers any of the safe format's rectangle.
    for (const CoveredArea& area : find_format("vertical-safe")->covered)
        EXPECT_FALSE(area.area.intersects(find_format("vertical-safe")->text_safe))
            << area.platform.toStdString();
}

TEST(format, a_caption_takes_the_same_share_of_every_frame) {
    // The size relative to the frame's area, that of the standard advert's captions to within a
    // pixel of font size.
    const auto share = [](int font_size, QSize frame) {
        return font_size / std::sqrt(static_cast<double>(frame.width()) * frame.height());
    };
    const Format& standard = standard_format();
    for (const Format& format : FORMATS()) {
        SCOPED_TRACE(format.name.toStdString());
        const double per_pixel = 1 / std::sqrt(format.frame.width() * format.frame.height() * 1.0);
        EXPECT_NEAR(share(format.hook.font_size, format.frame),
                    share(standard.hook.font_size, standard.frame), per_pixel);
        EXPECT_NEAR(share(format.benefit.font_size, format.frame),
                    share(standard.benefit.font_size, standard.frame), per_pixel);
        EXPECT_NEAR(share(format.cta.font_size, format.frame),
                    share(standard.cta.font_size, standard.frame), per_pixel);
    }
}

namespace {

// The lit pixels' bounding box in each frame of `count` frames of raw 8-bit grey `frames`; an empty
// rectangle where nothing is lit.
std::vector<QRect> lit_boxes(const QByteArray& frames, QSize size, qsizetype count) {
    constexpr int LIT = 64;  // well above the outline's black, below the text's white edge
    std::vector<QRect> boxes;
    const qsizetype frame_bytes = static_cast<qsizetype>(size.width()) * size.height();
    for (qsizetype f = 0; f < count && (f + 1) * frame_bytes <= frames.size(); ++f) {
        const auto* pixels =
            reinterpret_cast<const unsigned char*>(frames.constData()) + f * frame_bytes;
        QRect box;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                if (pixels[static_cast<qsizetype>(y) * size.width() + x] > LIT)
                    box |= QRect(x, y, 1, 1);
        boxes.push_back(box);
    }
    return boxes;
}

// The captions of the script `ass` (in `dir`) alone over a black frame of `size`, each at the
// middle of its time: the lit pixels' bounding box of each, in order.
std::vector<QRect> caption_boxes(const QString& dir, const QString& ass, QSize size) {
    QStringList middles;
    double end = 0;
    for (const auto& [from, to] : test_support::caption_spans(QDir(dir).filePath(ass))) {
        middles << QStringLiteral("eq(n\\,%1)").arg(std::lround((from + to) / 2 * FPS));
        end = std::max(end, to);
    }
    QProcess ffmpeg;
    ffmpeg.setWorkingDirectory(dir);
    ffmpeg.start("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                            QStringLiteral("color=black:s=%1x%2:r=%3:d=%4")
                                .arg(size.width())
                                .arg(size.height())
                                .arg(FPS)
                                .arg(end + 1),
                            "-vf", "ass=" + ass + ",select='" + middles.join('+') + "'",
                            "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    EXPECT_TRUE(ffmpeg.waitForFinished(-1));
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    return lit_boxes(ffmpeg.readAllStandardOutput(), size, middles.size());
}

}  // namespace

TEST(format, the_longest_texts_the_input_check_lets_through_stay_inside_every_frame) {
    // Every caption as long as it may be, the call to action with a link as long.
    const QString words =
        "Термочашата пази напитката гореща цели дванайсет часа, дори в най-студения "
        "зимен ден, и не пропуска нито капка в чантата, колата или раницата ви, "
        "където и да сте.";
    const QString longest = words.left(MAX_CAPTION_CHARS);
    ASSERT_EQ(longest.size(), MAX_CAPTION_CHARS);
    const Advert advert{.hook = longest, .bullets = {longest}, .cta = longest, .link = longest};
    QTemporaryDir dir;
    for (const Format& format : FORMATS()) {
        SCOPED_TRACE(format.name.toStdString());
        const QList<Segment> segments = make_segments(advert, format);
        const VoicePlan plan = plan_voice(segments, QList<VoiceClip>(segments.size(), {1.0, {}}));
        build_ass(format, plan.captions, dir.filePath("captions.ass"));
        const std::vector<QRect> boxes =
            caption_boxes(dir.path(), QStringLiteral("captions.ass"), format.frame);
        ASSERT_EQ(boxes.size(), 3u);
        for (const QRect& box : boxes) {
            EXPECT_FALSE(box.isEmpty());
            EXPECT_TRUE(QRect(QPoint(), format.frame).contains(box)) << testing::PrintToString(box);
        }
    }
}

class format_advert : public standin_job::StandInJob {
protected:
    void SetUp() override {
        StandInJob::SetUp();
        // Long enough that each caption has popped in whole by its middle, short enough that the
        // renders stay quick.
        speech_standin::Knobs knobs;
        for (const QString& line : {ADVERT.hook, ADVERT.bullets[0], ADVERT.bullets[1], ADVERT.cta})
            knobs.durations[line] = 0.45;
        server->set_knobs(knobs);
    }

    // A long benefit that wraps in every format, a short one, and a call to action with a link.
    static inline const Advert ADVERT{
        .hook = "Още ли пиете изстинало кафе по пътя за работа?",
        .bullets = {"Термочашата пази напитката гореща цели дванайсет часа, дори в най-студения "
                    "зимен ден, и не пропуска нито капка в чантата.",
                    "Без захар"},
        .cta = "Поръчайте днес с безплатна доставка",
        .link = "www.термочаша.bg · 0888 123 456",
        .voice = VOICE};
};

TEST_F(format_advert, every_caption_stays_inside_its_formats_text_safe_rectangle) {
    Advert advert = ADVERT;
    advert.images = {base.filePath("снимка.jpg")};
    standin_job::make_photo(advert.images[0], {1600, 1000}, "testsrc2");
    for (const Format& format : FORMATS()) {
        // Step by step in every format; in a single pass too where the frame is a new size.
        const bool new_size = format.frame != standard_format().frame;
        for (const bool single_pass : new_size ? QList{false, true} : QList{false}) {
            SCOPED_TRACE(format.name.toStdString() + (single_pass ? ", single pass" : ""));
            const QString out = render_in(advert, format, single_pass);
            ASSERT_FALSE(out.isEmpty());
            // As long as its padded lines and the pauses between them, worked out here.
            QList<double> padded;
            for (int i = 0; i < 4; ++i)
                padded << get_duration(in_job(QStringLiteral("seg_%1.wav").arg(i)));
            standin_job::expect_advert(out, test_support::timeline_of(padded).total, format.frame);
            if (single_pass) continue;  // the same caption script

            const std::vector<QRect> boxes =
                caption_boxes(job_dir(), QStringLiteral("captions.ass"), format.frame);
            ASSERT_EQ(boxes.size(), 4u);
            const char* const captions[] = {"hook", "long benefit", "short benefit",
                                            "call to action"};
            QString seen;
            for (std::size_t i = 0; i < boxes.size(); ++i) {
                SCOPED_TRACE(captions[i]);
                EXPECT_FALSE(boxes[i].isEmpty());
                EXPECT_TRUE(format.text_safe.contains(boxes[i]))
                    << testing::PrintToString(boxes[i]) << " outside "
                    << testing::PrintToString(format.text_safe);
                seen += QStringLiteral("  %1: ").arg(captions[i]) +
                        QString::fromStdString(testing::PrintToString(boxes[i]));
            }
            std::cout << "[ captions ] " << format.name.toStdString() << seen.toStdString() << '\n';
            // The long benefit wrapped onto more lines and grew upward from where the short one
            // stands; the call to action shows its link on a second line.
            const QRect& one_line = boxes[2];
            EXPECT_GE(boxes[1].height(), 2 * one_line.height());
            EXPECT_NEAR(boxes[1].bottom(), one_line.bottom(), 12);
            EXPECT_GE(boxes[3].height(), one_line.height() * 3 / 2);
        }
    }
}

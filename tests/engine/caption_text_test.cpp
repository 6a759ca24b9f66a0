// Caption texts burned in by the real renderer show as they were typed: backslashes and braces
// stay text and never become line breaks, spaces or override blocks, and emoji are drawn, never
// as empty boxes.
#include "core/caption_event.h"
#include "core/caption_look.h"
#include "core/format.h"
#include "steps/captions.h"
#include "support/test_support.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

using namespace ad_pipeline;

namespace {

constexpr int FONT_PIXELS = 110;

// The part of `image` that holds light pixels, or nothing when none is light.
std::optional<QImage> text_area(const QImage& image) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) > 128) box |= QRect(x, y, 1, 1);
    if (box.isEmpty()) return std::nullopt;
    return image.copy(box);
}

// The caption `text` as the renderer burns it over black, in `look`.
std::optional<QImage> burned(const QString& text, const CaptionLook& look, const QString& dir) {
    const Format& format = standard_format();
    const CaptionEvent event{
        .start = 0.0, .end = 5.0, .text = text, .font_size = FONT_PIXELS, .margin_v = 900};
    build_ass(format, {event}, dir + "/captions.ass", look);
    test_support::ffmpeg(
        {"-f", "lavfi", "-i",
         QString("color=black:s=%1x%2:d=1").arg(format.frame.width()).arg(format.frame.height()),
         "-vf", caption_filter("captions.ass"), "-frames:v", "1", "-update", "1", "caption.png"},
        dir);
    return text_area(QImage(dir + "/caption.png"));
}

// `text` drawn literally by Qt in the look's face, one line per '\n'.
std::optional<QImage> drawn(const QString& text, const CaptionLook& look) {
    QImage image(2400, 800, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    QFont font(look.font);
    font.setPixelSize(FONT_PIXELS);
    font.setBold(look.bold);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(image.rect(), Qt::AlignCenter, text);
    painter.end();
    return text_area(image);
}

// How unlike two pictures of text are, from 0 (alike) to 1: each scaled to one height, a width
// more than a tenth apart is wholly unlike, else the share of pixels light in one and not the
// other.
double unlikeness(const QImage& picture, const QImage& other) {
    constexpr int HEIGHT = 64;
    const QImage a = picture.scaledToHeight(HEIGHT, Qt::SmoothTransformation);
    QImage b = other.scaledToHeight(HEIGHT, Qt::SmoothTransformation);
    if (std::abs(a.width() - b.width()) > a.width() / 10) return 1.0;
    b = b.scaled(a.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            differing += (qGray(a.pixel(x, y)) > 128) != (qGray(b.pixel(x, y)) > 128);
    return static_cast<double>(differing) / (a.width() * a.height());
}

}  // namespace

TEST(caption_text, backslashes_and_braces_are_burned_in_as_typed) {
    // A plain look that shows at once, so that the first frame holds only the glyphs.
    CaptionLook look = *find_look("clean");
    look.entrance.clear();
    look.outline_width = 0;
    look.shadow = 0;
    struct Case {
        const char* what;
        QString typed;
        QString misread;  // what a renderer reading the text's commands would show
    };
    const Case cases[] = {
        {"a typed line break", "Цена\\N50", "Цена\n50"},
        {"a typed small n", "Цена\\n50", "Цена 50"},
        {"a typed hard space", "А\\hБ", "А Б"},
        {"braces", "{50%}", "(50%)"},
        {"a brace block", "{\\b1}Ново", "Ново"},
        {"two backslashes", "C:\\\\път", "C:\\\\\\\\път"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const std::optional<QImage> caption = burned(c.typed, look, dir.path());
        const std::optional<QImage> typed = drawn(c.typed, look);
        const std::optional<QImage> misread = drawn(c.misread, look);
        ASSERT_TRUE(caption && typed && misread);
        EXPECT_LT(unlikeness(*caption, *typed), unlikeness(*caption, *misread))
            << "as typed: " << unlikeness(*caption, *typed)
            << ", misread: " << unlikeness(*caption, *misread);
        EXPECT_LT(unlikeness(*caption, *typed), 0.15);
    }
}

TEST(caption_text, emoji_are_drawn_never_as_boxes) {
    CaptionLook look = *find_look("clean");
    look.entrance.clear();
    look.outline_width = 0;
    look.shadow = 0;
    CaptionLook emoji_look = look;
    emoji_look.font = EMOJI_FONT;
    QTemporaryDir box_dir;
    // A character no font has shows as the face's box.
    const std::optional<QImage> box = burned(QString::fromUtf8("🥳"), look, box_dir.path());
    ASSERT_TRUE(box);
    struct Case {
        const char* what;
        QString typed;
        QString shown;  // what the captions draw of it
    };
    const Case cases[] = {
        {"fire", "🔥", "🔥"},
        {"a check mark", "✅", "✅"},
        {"a heart with its colour selector", "❤️", "❤"},
        {"a thumb with a skin tone", "👍🏽", "👍"},
        {"a family joined by zero-width joiners", "👨‍👩‍👧", "👨👩👧"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const std::optional<QImage> caption = burned(c.typed, look, dir.path());
        const std::optional<QImage> shown = drawn(c.shown, emoji_look);
        ASSERT_TRUE(caption && shown);
        EXPECT_LT(unlikeness(*caption, *shown), 0.15);
        EXPECT_LT(unlikeness(*caption, *shown), unlikeness(*caption, *box))
            << "as shown: " << unlikeness(*caption, *shown)
            << ", a box: " << unlikeness(*caption, *box);
    }
}

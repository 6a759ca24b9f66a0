/*
 * Turns a logo file and a format into pixel boxes, a caption position and the FFmpeg filter text
 * that draws the logo. A logo's size is read first; the box functions then scale it into
 * percentages of the frame or the text-safe area, and logo_graph writes the resulting boxes into
 * its filters as they stand. The end card's caption is placed from the box of the card's logo, so
 * that box has to be computed before it. Nothing here keeps state except the constant table of
 * corners, which the name lookups search in order.
 */
#include "core/brand.h"

#include "core/video_colours.h"
#include "util/photo_size.h"
#include "util/settings.h"
#include "util/tools.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace ad_pipeline {
namespace {

// `length` rounded to an even number of pixels, at least 2: the picture's colours are stored for
// every two pixels, and a logo of a single pixel would vanish in them.
int even_pixels(double length) {
    // Halving, rounding and doubling gives the nearest even number, a tie going up: 194.4 becomes
    // 194, 5.0 becomes 6 and 0.4 is raised from 0 to 2. A side can therefore end up to a pixel
    // longer than the length asked for.
    return std::max(2, static_cast<int>(std::lround(length / 2.0)) * 2);
}

// `logo` scaled to fit `width` x `height`, its shape kept, with even sides.
QSize fitted(QSize logo, double width, double height) {
    // A side of zero counts as 1, so the divisions below stay defined.
    const double logo_w = std::max(logo.width(), 1);
    const double logo_h = std::max(logo.height(), 1);
    // The tighter of the two limits decides, and a logo smaller than the box is enlarged: 100 x 50
    // into 200 x 200 gives a scale of 2, so 200 x 100.
    const double scale = std::min(width / logo_w, height / logo_h);
    return {even_pixels(logo_w * scale), even_pixels(logo_h * scale)};
}

double percent(int share, int length) { return share * static_cast<double>(length) / 100.0; }

}  // namespace

// Built on the first call and kept until the program ends, so references to it stay valid. The
// lookups below compare names exactly, case included.
const QList<LogoCornerName>& LOGO_CORNERS() {
    static const QList<LogoCornerName> corners{
        {LogoCorner::TopLeft, QStringLiteral("top-left"), QStringLiteral("Горе вляво")},
        {LogoCorner::TopRight, QStringLiteral("top-right"), QStringLiteral("Горе вдясно")},
        {LogoCorner::BottomLeft, QStringLiteral("bottom-left"), QStringLiteral("Долу вляво")},
        {LogoCorner::BottomRight, QStringLiteral("bottom-right"), QStringLiteral("Долу вдясно")},
    };
    return corners;
}

std::optional<LogoCorner> find_logo_corner(const QString& name) {
    for (const LogoCornerName& row : LOGO_CORNERS())
        if (row.name == name) return row.corner;
    return std::nullopt;
}

QString logo_corner_name(LogoCorner corner) {
    for (const LogoCornerName& row : LOGO_CORNERS())
        if (row.corner == corner) return row.name;
    return {};
}

QStringList logo_corner_names() {
    QStringList names;
    for (const LogoCornerName& row : LOGO_CORNERS()) names << row.name;
    return names;
}

QStringList logo_input_options(const QString& path) {
    // FFmpeg reads "%" in a picture's path as a numbered sequence, or else guesses the picture's
    // kind by its content and then refuses the option that takes the path literally; such a path
    // is read as one picture of the kind its name tells.
    if (path.contains(QLatin1Char('%')))
        return {QStringLiteral("-f"), QStringLiteral("image2"), QStringLiteral("-pattern_type"),
                QStringLiteral("none")};
    return {};
}

QStringList logo_input_args(const QString& path) {
    return logo_input_options(path) + QStringList{QStringLiteral("-i"), path};
}

std::optional<LogoPicture> read_logo_picture(const QString& path) {
    // A picture whose header can be read needs no FFprobe run.
    if (const std::optional<PhotoHeader> header = read_photo_header(path))
        return LogoPicture{{header->width, header->height}, false};
    // Anything else only as an SVG that FFmpeg draws; its path is taken literally, as a photo's.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // The options from logo_input_options come before the path because they apply to the input
    // that follows them.
    const ToolOutput probe =
        run_reading(QStringList{FFPROBE_BIN(), QStringLiteral("-v"), QStringLiteral("error")} +
                    logo_input_options(absolute) +
                    QStringList{QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                                QStringLiteral("-show_entries"),
                                QStringLiteral("stream=codec_name,width,height"),
                                QStringLiteral("-of"), QStringLiteral("csv=p=0"), absolute});
    const QStringList fields = probe.out.trimmed().split(QLatin1Char(','));
    // The codec name is what keeps out other files FFprobe can open, such as a video. A size that
    // is not a number turns into 0 and is refused by the next check.
    if (!probe.ok || fields.size() != 3 || fields[0] != QStringLiteral("svg")) return std::nullopt;
    const QSize size(fields[1].toInt(), fields[2].toInt());
    if (size.width() <= 0 || size.height() <= 0) return std::nullopt;
    return LogoPicture{size, true};
}

QRect logo_box(const Format& format, QSize logo, LogoCorner corner) {
    const QRect& safe = format.text_safe;
    const BrandLayout& layout = BRAND_LAYOUT;
    // Taken from the width alone and used for both directions, so the logo stands equally far from
    // the side and from the top or bottom: 18 pixels for a safe width of 900.
    const double inset = percent(layout.logo_inset, safe.width());
    const QSize size = fitted(
        logo, std::min(percent(layout.logo_width, format.frame.width()), safe.width() - 2 * inset),
        std::min(percent(layout.logo_max_height, format.frame.height()),
                 safe.height() - 2 * inset));
    const int gap = static_cast<int>(std::lround(inset));
    const bool left = corner == LogoCorner::TopLeft || corner == LogoCorner::BottomLeft;
    const bool top = corner == LogoCorner::TopLeft || corner == LogoCorner::TopRight;
    // Left plus width, as QRect::right() is one pixel less than the true edge.
    const int x = left ? safe.left() + gap : safe.left() + safe.width() - gap - size.width();
    const int y = top ? safe.top() + gap : safe.top() + safe.height() - gap - size.height();
    return {QPoint(x, y), size};
}

QRect card_logo_box(const Format& format, QSize logo) {
    const QRect& safe = format.text_safe;
    const BrandLayout& layout = BRAND_LAYOUT;
    const QSize size = fitted(logo, percent(layout.card_logo_width, safe.width()),
                              percent(layout.card_logo_height, safe.height()));
    const int x = safe.left() + (safe.width() - size.width()) / 2;
    const int y =
        safe.top() + static_cast<int>(std::lround(percent(layout.card_logo_top, safe.height())));
    return {QPoint(x, y), size};
}

CardCaption end_card_caption(const Format& format, const QString& text, const QRect& logo_box,
                             double start, double seconds) {
    const QRect& safe = format.text_safe;
    const BrandLayout& layout = BRAND_LAYOUT;
    // Both branches count from the frame's top. With a safe area from 100 and 1000 high, the text
    // starts at 450 without a logo, and at 250 + 300 + 40 = 590 below a logo 300 high at 250.
    const double below =
        logo_box.isEmpty()
            ? safe.top() + percent(layout.card_text_top, safe.height())
            : logo_box.top() + logo_box.height() + percent(layout.card_text_gap, safe.height());
    return {.start = start,
            .end = start + seconds,
            .text = text,
            .font_size = format.hook.font_size,
            .margin_top = static_cast<int>(std::lround(below))};
}

QString logo_graph(const Branding& brand, const QString& in, int logo_input, const QString& out) {
    if (brand.logo.isEmpty()) return {};
    const auto scaled = [](const QRect& box) {
        // The step through rgba gives a logo without transparency an alpha plane before the
        // conversion to yuva420p, which overlay uses for blending.
        return QStringLiteral("scale=%1:%2,format=rgba,")
                   .arg(fmt_num(box.width()), fmt_num(box.height())) +
               to_video_colours(QStringLiteral("yuva420p"));
    };
    const auto placed = [](const QRect& box) {
        return QStringLiteral("overlay=%1:%2").arg(fmt_num(box.x()), fmt_num(box.y()));
    };
    const QString logo = QStringLiteral("[%1:v]").arg(logo_input);
    if (brand.card_seconds <= 0.0)
        return logo + scaled(brand.logo_box) + QStringLiteral("[logo];[") + in +
               QStringLiteral("][logo]") + placed(brand.logo_box) + QLatin1Char('[') + out +
               QLatin1Char(']');
    // The corner's logo until the card, the card's from then on: one picture, scaled twice.
    const QString start = fmt_num(brand.card_start);
    // A filter label can be read only once, hence the split. The two conditions exclude each
    // other: with a start of 12.5 the corner logo is drawn up to that time, and the frame at
    // exactly 12.5 already has the card's. An overlay that is not enabled passes its picture
    // through unchanged. The quotes keep the commas inside lt and gte from ending the filter.
    return logo + QStringLiteral("split=2[logo_in][card_logo_in];[logo_in]") +
           scaled(brand.logo_box) + QStringLiteral("[logo];[card_logo_in]") +
           scaled(brand.card_logo_box) + QStringLiteral("[card_logo];[") + in +
           QStringLiteral("][logo]") + placed(brand.logo_box) +
           QStringLiteral(":enable='lt(t,%1)'[cornered];[cornered][card_logo]").arg(start) +
           placed(brand.card_logo_box) + QStringLiteral(":enable='gte(t,%1)'[").arg(start) + out +
           QLatin1Char(']');
}

}  // namespace ad_pipeline

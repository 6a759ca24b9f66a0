#include "core/format.h"

#include "core/named_rows.h"
#include "util/settings.h"

namespace ad_pipeline {
namespace {

// The places of the program's first captions: the hook 700 pixels above the frame's bottom edge,
// the benefits 200 and the call to action 260, between side margins of 60.
constexpr int HOOK_MARGIN_V = 700;
constexpr int BULLET_MARGIN_V = 200;
constexpr int CTA_MARGIN_V = 260;
constexpr int SIDE_MARGIN = 60;
// The caption style's own bottom margin, which no caption uses.
constexpr int STYLE_MARGIN_V = 180;

// The rectangle from (left, top) to (right, bottom), edges in pixels: the pixels it holds end one
// before `right` and `bottom`.
constexpr QRect edges(int left, int top, int right, int bottom) {
    return {QPoint(left, top), QPoint(right - 1, bottom - 1)};
}

// Within `percent` of each side of a frame of `size`, rounded inward.
QRect inside_margin(QSize size, int percent) {
    const auto from_start = [percent](int length) { return (length * percent + 99) / 100; };
    const auto to_end = [percent](int length) { return length - (length * percent + 99) / 100; };
    return edges(from_start(size.width()), from_start(size.height()), to_end(size.width()),
                 to_end(size.height()));
}

// What the platforms' apps cover of a 1080 x 1920 frame, by their published guides: TikTok about
// 250 pixels at the top, 420 to 440 at the bottom (account, description, music) and 150 to 170 at
// the right (like, comment, share); Instagram Reels about 270 at the top and 420 at the bottom;
// YouTube Shorts about 480 at the bottom. The larger figure of a range is taken.
QList<CoveredArea> vertical_covered() {
    return {
        {QStringLiteral("TikTok"), edges(0, 0, 1080, 250)},
        {QStringLiteral("TikTok"), edges(0, 1920 - 440, 1080, 1920)},
        {QStringLiteral("TikTok"), edges(1080 - 170, 250, 1080, 1920 - 440)},
        {QStringLiteral("Instagram Reels"), edges(0, 0, 1080, 270)},
        {QStringLiteral("Instagram Reels"), edges(0, 1920 - 420, 1080, 1920)},
        {QStringLiteral("YouTube Shorts"), edges(0, 1920 - 480, 1080, 1920)},
    };
}

}  // namespace

// Font sizes keep a caption's share of the frame's area: today's sizes times the square root of
// the frame's area over today's (feed 0.84, square 0.75, landscape 1). Vertical places keep
// today's share of the frame's height, except where the platforms' areas push the captions up.
// Every side margin leaves the text-safe edge 10 pixels for the 9-pixel outline.
const QList<Format>& FORMATS() {
    static const QList<Format> formats{
        {.name = QStringLiteral("standard"),
         .label = QStringLiteral("Стандартен (1080 × 1920)"),
         .frame = {W, H},
         .text_safe = edges(SIDE_MARGIN, SIDE_MARGIN, W - SIDE_MARGIN, H - STYLE_MARGIN_V),
         .margin_left = SIDE_MARGIN,
         .margin_right = SIDE_MARGIN,
         .hook = {FONT_SIZE, HOOK_MARGIN_V},
         .benefit = {FONT_SIZE, BULLET_MARGIN_V},
         .cta = {CTA_FONT_SIZE, CTA_MARGIN_V},
         .covered = vertical_covered()},
        // The platforms' common rectangle for text, x 65 to 910 and y 250 to 1440, its top moved
        // to 270 to clear Reels as well. The hook stays where it is; the benefits and the call to
        // action rise above the bottom 480 pixels. The captions are centred in the part of the
        // frame the buttons leave free, as wide as the rectangle lets them.
        {.name = QStringLiteral("vertical-safe"),
         .label = QStringLiteral("Вертикален за TikTok, Reels и Shorts"),
         .frame = {1080, 1920},
         .text_safe = edges(65, 270, 910, 1440),
         .margin_left = 65 + 10,
         .margin_right = 1080 - 910 + 10,
         .hook = {78, 700},
         .benefit = {78, 500},
         .cta = {60, 560},
         .covered = vertical_covered(),
         .upload_encode = true},
        {.name = QStringLiteral("feed"),
         .label = QStringLiteral("Лента 4:5 (Instagram, Facebook)"),
         .frame = {1080, 1350},
         .text_safe = inside_margin({1080, 1350}, 5),
         .margin_left = 54 + 10,
         .margin_right = 54 + 10,
         .hook = {65, 490},
         .benefit = {65, 140},
         .cta = {50, 180},
         .covered = {},
         .upload_encode = true},
        {.name = QStringLiteral("square"),
         .label = QStringLiteral("Квадрат 1:1"),
         .frame = {1080, 1080},
         .text_safe = inside_margin({1080, 1080}, 5),
         .margin_left = 54 + 10,
         .margin_right = 54 + 10,
         .hook = {58, 390},
         .benefit = {58, 110},
         .cta = {45, 150},
         .covered = {},
         .upload_encode = true},
        {.name = QStringLiteral("landscape"),
         .label = QStringLiteral("Хоризонтален 16:9 (YouTube)"),
         .frame = {1920, 1080},
         .text_safe = inside_margin({1920, 1080}, 5),
         .margin_left = 96 + 10,
         .margin_right = 96 + 10,
         .hook = {78, 390},
         .benefit = {78, 110},
         .cta = {60, 150},
         .covered = {},
         .upload_encode = true},
    };
    return formats;
}

const Format& standard_format() { return FORMATS().first(); }

const Format& default_format() { return *find_format(QStringLiteral("vertical-safe")); }

const Format* find_format(const QString& name) { return find_named(FORMATS(), name); }

QStringList format_names() { return names_of(FORMATS()); }

std::optional<double> default_loudness(const Format& format) {
    if (format.name == standard_format().name) return std::nullopt;
    return PLATFORM_LOUDNESS;
}

}  // namespace ad_pipeline

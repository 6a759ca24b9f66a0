// The shop's brand on an advert: its logo in a corner of the text-safe area over the photos, and an
// end card after the last line with the logo large, the call to action and the link. Where each
// stands is worked out here from the format, in one table of numbers, BRAND_LAYOUT.
#pragma once

#include "core/caption_look.h"
#include "core/format.h"

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

namespace ad_pipeline {

enum class LogoCorner { TopLeft, TopRight, BottomLeft, BottomRight };

/// One corner as the command line, batch files and the window name it.
struct LogoCornerName {
    LogoCorner corner;
    QString name;   // on the command line and in batch files
    QString label;  // in the window
};

/// The corners offered, in the order shown; the first, top left, is the default.
const QList<LogoCornerName>& LOGO_CORNERS();
/// The corner called `name`, or nothing when there is none.
std::optional<LogoCorner> find_logo_corner(const QString& name);
/// The name of `corner` on the command line.
QString logo_corner_name(LogoCorner corner);
/// The names of LOGO_CORNERS(), in order.
QStringList logo_corner_names();

/// The seconds an end card may last: 1 to 5.
inline constexpr int MIN_END_CARD_SECONDS = 1;
inline constexpr int MAX_END_CARD_SECONDS = 5;

/// The brand's layout numbers, in percent unless said otherwise.
struct BrandLayout {
    int logo_width = 18;        // the corner logo's width, of the frame's width
    int logo_max_height = 9;    // the corner logo's height at most, of the frame's height
    int logo_inset = 2;         // the corner logo's distance from the text-safe edges, of its width
    int card_logo_width = 50;   // the card's logo's width at most, of the text-safe width
    int card_logo_height = 30;  // the card's logo's height at most, of the text-safe height
    int card_logo_top = 15;     // the card's logo's top below the text-safe top, of its height
    int card_text_gap = 4;      // between the card's logo and its text, of the text-safe height
    int card_text_top = 35;     // the card's text's top without a logo, of the text-safe height
    int card_text_margin = 10;  // the card's text from the text-safe sides, in pixels (outline)
};
inline constexpr BrandLayout BRAND_LAYOUT{};

/// The input arguments of a logo: "-i" and its path, read as that one picture whatever its path
/// holds.
QStringList logo_input_args(const QString& path);

/// A logo picture's size, and whether it is drawn from vectors (SVG).
struct LogoPicture {
    QSize size;
    bool vector = false;
};
/// The size of the logo at `path`: a PNG, WebP or JPEG by its header, an SVG as FFmpeg reads it;
/// nothing for any other file or one that cannot be read.
std::optional<LogoPicture> read_logo_picture(const QString& path);

/// Where a logo of `logo` pixels stands in the corner `corner` of the format's frame: about
/// BRAND_LAYOUT.logo_width of its width, a wide logo limited by height instead, its shape kept,
/// inside the text-safe area; every side even and at least 2 pixels, whatever the logo's size.
QRect logo_box(const Format& format, QSize logo, LogoCorner corner);
/// Where a logo of `logo` pixels stands on the end card: large, centred, in the upper part of the
/// text-safe area.
QRect card_logo_box(const Format& format, QSize logo);

/// The end card's caption: the call to action and the link in big type, below the card's logo
/// (`logo_box`, empty for none) inside the text-safe area, from `start` for `seconds`.
struct CardCaption {
    double start = 0.0;
    double end = 0.0;
    QString text;        // as shown: may hold a line break
    int font_size = 0;   // in the format's units, before the look scales it
    int margin_top = 0;  // pixels from the frame's top edge to the text's
};
CardCaption end_card_caption(const Format& format, const QString& text, const QRect& logo_box,
                             double start, double seconds);

/// What the final run adds of the brand. The default adds nothing.
struct Branding {
    QString logo = {};         // a full path, or empty for none
    QRect logo_box = {};       // the logo over the photos, until the card
    QRect card_logo_box = {};  // the logo on the end card
    double card_start = 0.0;
    double card_seconds = 0.0;  // 0: no end card
};

/// The video filters that put the logo on the picture labelled `in` (input `logo_input`, a still
/// picture), ending in the label `out`: in the corner until the card, then large on it. Empty
/// without a logo.
QString logo_graph(const Branding& brand, const QString& in, int logo_input, const QString& out);

}  // namespace ad_pipeline

#include "steps/captions.h"

#include "util/caption_glyphs.h"
#include "util/settings.h"
#include "util/tools.h"

#include <QDir>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace ad_pipeline {

namespace {

// The karaoke colours: a word still to come in the look's text colour, a word spoken in its
// highlight; the outline stays.
QString karaoke_colours(const CaptionLook& look) {
    return QStringLiteral(R"({\1c)") + look.highlight + QStringLiteral(R"(&\2c)") + look.primary +
           QStringLiteral("&}");
}
// What a caption lit word by word shows whole (the link) keeps the text colour, lit or not.
QString shown_whole(const CaptionLook& look) {
    return QStringLiteral(R"({\1c)") + look.primary + QStringLiteral("&}");
}

// A time as the script writes it: hours, minutes, and the seconds rounded on their own.
struct ScriptTime {
    long long hours = 0;
    int minutes = 0;
    QString seconds;  // with exactly two decimals
};

ScriptTime script_time(double t) {
    // The only negative time is the end of a first caption whose speech could not be measured; a
    // negative timestamp would be malformed, so it is written as the very start.
    if (!(t > 0.0) || !std::isfinite(t)) t = 0.0;
    return {static_cast<long long>(std::floor(t / 3600.0)),
            static_cast<int>(std::floor(std::fmod(t, 3600.0) / 60.0)),
            fmt_fixed(std::fmod(t, 60.0), 2)};
}

// The time fmt_ts writes for `t`, in centiseconds.
long long centiseconds(double t) {
    const ScriptTime time = script_time(t);
    return (time.hours * 60 + time.minutes) * 6000 +
           QString(time.seconds).remove(QLatin1Char('.')).toLongLong();
}

// Escaped `text` with every run of emoji drawn in the emoji font, the look's face taken up again
// after it ("\fn" alone), and without what the captions leave out (left_out_of_captions). The
// emoji font is named rather than left to the renderer's fallback, which on some systems never
// looks in the fonts folder. A broken pair stays as it is.
QString with_emoji_font(const QString& text) {
    const QString emoji_font = QStringLiteral(R"({\fn)") + EMOJI_FONT + QLatin1Char('}');
    const QString look_font = QStringLiteral(R"({\fn})");
    QString shown;
    shown.reserve(text.size());
    bool in_emoji = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool pair =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(text[i], text[i + 1]) : text[i].unicode();
        const QString character = text.mid(i, pair ? 2 : 1);
        i += character.size() - 1;
        if (left_out_of_captions(c)) continue;
        if (drawn_by_emoji_font(c) != in_emoji)
            shown += std::exchange(in_emoji, !in_emoji) ? look_font : emoji_font;
        shown += character;
    }
    if (in_emoji) shown += look_font;
    return shown;
}

// Caption text as the script shows it: escaped, and every line break the script's own.
QString shown_text(const QString& text) {
    // Texts typed on any platform may break lines with CR LF or a lone CR; each is one break. No
    // regular expression here: one finds nothing in text that holds a lone surrogate.
    QString shown = with_emoji_font(esc_ass(text));
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'))
        .replace(QLatin1Char('\n'), QStringLiteral(R"(\N)"));
    return shown;
}

// The caption's words with karaoke durations that light each at its start: an empty syllable
// until the first is spoken, then each word until the next; the durations are the differences of
// boundaries rounded as the script rounds times, so they add up to the caption's written length.
// What follows the words shows whole.
QString karaoke_text(const CaptionEvent& event, const CaptionLook& look) {
    const long long start = centiseconds(event.start);
    const long long length = std::max(centiseconds(event.end) - start, 0LL);
    QList<long long> boundaries{0};
    for (const CaptionWord& word : event.words)
        boundaries << std::clamp(centiseconds(word.start) - start, boundaries.last(), length);
    boundaries << length;
    const auto syllable = [&boundaries](qsizetype i) {
        return QStringLiteral(R"({\k)") + QString::number(boundaries[i + 1] - boundaries[i]) +
               QLatin1Char('}');
    };
    QString text = karaoke_colours(look);
    if (boundaries[1] > 0) text += syllable(0);
    qsizetype lit = 0;
    for (qsizetype i = 0; i < event.words.size(); ++i) {
        text += syllable(i + 1) + shown_text(event.words[i].text);
        lit += event.words[i].text.size();
    }
    if (lit < event.text.size()) text += shown_whole(look) + shown_text(event.text.mid(lit));
    return text;
}

// A style line named `name` in `look`: its face, colours, border and shadow, at `size`, aligned as
// `alignment` says, with the margins left, right and vertical.
QString look_style(const QString& name, const CaptionLook& look, int size, const QString& alignment,
                   const std::array<int, 3>& margins) {
    const QStringList fields{
        QStringLiteral("Style: ") + name,
        look.font,
        fmt_num(size),
        look.primary,
        QStringLiteral("&H000000FF"),  // the karaoke's colour before a word, set per caption
        look.outline,
        look.back,
        look.bold ? QStringLiteral("-1") : QStringLiteral("0"),
        QStringLiteral("0,0,0,100,100,0,0"),  // upright, plain, unscaled, unspaced, unturned
        fmt_num(look.border_style),
        fmt_num(look.outline_width),
        fmt_num(look.shadow),
        alignment,
        QStringList{fmt_num(margins[0]), fmt_num(margins[1]), fmt_num(margins[2])}.join(
            QLatin1Char(',')),
        QStringLiteral("1"),
    };
    return fields.join(QLatin1Char(','));
}

}  // namespace

QString caption_filter(const QString& ass_path) {
    QString filter = QStringLiteral("ass=") + bare_name(ass_path);
    if (const QString fonts = FONTS_DIR(); !fonts.isEmpty())
        filter += QStringLiteral(":fontsdir=") + filter_value(QDir::fromNativeSeparators(fonts));
    return filter;
}

QString fmt_ts(double t) {
    const ScriptTime time = script_time(t);
    return QString::number(time.hours) + QLatin1Char(':') +
           QStringLiteral("%1").arg(time.minutes, 2, 10, QLatin1Char('0')) + QLatin1Char(':') +
           time.seconds.rightJustified(5, QLatin1Char('0'));
}

QString esc_ass(const QString& text) {
    // The renderer reads a backslash before N, n or h as a line break or a space wherever it
    // stands, and has no escape for the backslash itself: an invisible word joiner after each one
    // keeps it from reading anything. Braces open and close override blocks; "\{" and "\}" are
    // the renderer's own literal braces.
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            escaped += QLatin1Char('\\') + WORD_JOINER;
        else if (c == QLatin1Char('{') || c == QLatin1Char('}'))
            escaped += QLatin1Char('\\') + c;
        else
            escaped += c;
    }
    return escaped;
}

QString dialogue_line(const CaptionEvent& event, const CaptionLook& look) {
    const QString tag = QLatin1Char('{') + look.entrance + QStringLiteral(R"(\fs)") +
                        fmt_num(look_font_size(look, event.font_size)) + QLatin1Char('}');
    return QStringLiteral("Dialogue: 0,") + fmt_ts(event.start) + QLatin1Char(',') +
           fmt_ts(event.end) + QStringLiteral(",Cap,,0,0,") + fmt_num(event.margin_v) +
           QStringLiteral(",,") + tag +
           (event.words.isEmpty() ? shown_text(event.text) : karaoke_text(event, look));
}

QString style_line(const Format& format, const CaptionLook& look) {
    // The style's margins: the format's sides, and the bottom of its text-safe rectangle (every
    // caption sets its own).
    const QRect& safe = format.text_safe;
    return look_style(QStringLiteral("Cap"), look, look_font_size(look, format.benefit.font_size),
                      QStringLiteral("2"),  // bottom centre
                      {format.margin_left, format.margin_right,
                       format.frame.height() - (safe.y() + safe.height())});
}

QString card_style_line(const Format& format, const CaptionLook& look, const CardCaption& card) {
    // Top centre, wrapping inside the text-safe rectangle; the card's caption sets its top.
    const QRect& safe = format.text_safe;
    const int margin = BRAND_LAYOUT.card_text_margin;
    return look_style(
        QStringLiteral("Card"), look, look_font_size(look, card.font_size), QStringLiteral("8"),
        {safe.left() + margin, format.frame.width() - (safe.left() + safe.width()) + margin, 0});
}

QString card_dialogue_line(const CardCaption& card, const CaptionLook& look) {
    return QStringLiteral("Dialogue: 0,") + fmt_ts(card.start) + QLatin1Char(',') +
           fmt_ts(card.end) + QStringLiteral(",Card,,0,0,") + fmt_num(card.margin_top) +
           QStringLiteral(",,{") + look.entrance + QLatin1Char('}') + shown_text(card.text);
}

void build_ass(const Format& format, const QList<CaptionEvent>& events, const QString& ass_path,
               const CaptionLook& look, const std::optional<CardCaption>& card) {
    QStringList lines{
        QStringLiteral("[Script Info]"),
        QStringLiteral("ScriptType: v4.00+"),
        QStringLiteral("PlayResX: ") + fmt_num(format.frame.width()),
        QStringLiteral("PlayResY: ") + fmt_num(format.frame.height()),
        QStringLiteral("WrapStyle: 0"),
        QStringLiteral("ScaledBorderAndShadow: yes"),
        QString(),
        QStringLiteral("[V4+ Styles]"),
        QStringLiteral("Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
                       "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, "
                       "ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
                       "MarginR, MarginV, Encoding"),
        style_line(format, look),
    };
    if (card) lines << card_style_line(format, look, *card);
    lines += QStringList{
        QString(),
        QStringLiteral("[Events]"),
        QStringLiteral(
            "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text"),
    };
    for (const CaptionEvent& event : events) lines << dialogue_line(event, look);
    if (card) lines << card_dialogue_line(*card, look);
    write_text_lines(ass_path, lines);
}

}  // namespace ad_pipeline

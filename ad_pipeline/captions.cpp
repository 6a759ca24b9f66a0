#include "captions.h"

#include "tools.h"

#include <algorithm>
#include <cmath>

namespace ad_pipeline {

namespace {

// The karaoke colours: a word still to come is white, a word spoken yellow; the outline stays.
const QString KARAOKE_COLOURS = QStringLiteral(R"({\1c&H0000FFFF&\2c&H00FFFFFF&})");
// What a caption lit word by word shows whole (the link) stays white, lit or not.
const QString SHOWN_WHOLE = QStringLiteral(R"({\1c&H00FFFFFF&})");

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

// Caption text as the script shows it: escaped, and every line break the script's own.
QString shown_text(const QString& text) {
    // Texts typed on any platform may break lines with CR LF or a lone CR; each is one break. No
    // regular expression here: one finds nothing in text that holds a lone surrogate.
    QString shown = esc_ass(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'))
        .replace(QLatin1Char('\n'), QStringLiteral(R"(\N)"));
    return shown;
}

// The caption's words with karaoke durations that light each at its start: an empty syllable
// until the first is spoken, then each word until the next; the durations are the differences of
// boundaries rounded as the script rounds times, so they add up to the caption's written length.
// What follows the words shows whole.
QString karaoke_text(const CaptionEvent& event) {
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
    QString text = KARAOKE_COLOURS;
    if (boundaries[1] > 0) text += syllable(0);
    qsizetype lit = 0;
    for (qsizetype i = 0; i < event.words.size(); ++i) {
        text += syllable(i + 1) + shown_text(event.words[i].text);
        lit += event.words[i].text.size();
    }
    if (lit < event.text.size()) text += SHOWN_WHOLE + shown_text(event.text.mid(lit));
    return text;
}

}  // namespace

QString fmt_ts(double t) {
    const ScriptTime time = script_time(t);
    return QString::number(time.hours) + QLatin1Char(':') +
           QStringLiteral("%1").arg(time.minutes, 2, 10, QLatin1Char('0')) + QLatin1Char(':') +
           time.seconds.rightJustified(5, QLatin1Char('0'));
}

QString esc_ass(const QString& text) {
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QStringLiteral(R"(\\)"));
    escaped.replace(QLatin1Char('{'), QLatin1Char('('));
    escaped.replace(QLatin1Char('}'), QLatin1Char(')'));
    return escaped;
}

QString dialogue_line(const CaptionEvent& event) {
    const QString tag =
        QStringLiteral(R"({\fad(120,120)\t(0,150,\fscx100\fscy100)\fscx70\fscy70\fs)") +
        fmt_num(event.font_size) + QLatin1Char('}');
    return QStringLiteral("Dialogue: 0,") + fmt_ts(event.start) + QLatin1Char(',') +
           fmt_ts(event.end) + QStringLiteral(",Cap,,0,0,") + fmt_num(event.margin_v) +
           QStringLiteral(",,") + tag +
           (event.words.isEmpty() ? shown_text(event.text) : karaoke_text(event));
}

void build_ass(const Format& format, const QList<CaptionEvent>& events, const QString& ass_path) {
    // The style's margins: the format's sides, and the bottom of its text-safe rectangle (every
    // caption sets its own).
    const QRect& safe = format.text_safe;
    const QString margins = QStringList{fmt_num(format.margin_left), fmt_num(format.margin_right),
                                        fmt_num(format.frame.height() - (safe.y() + safe.height()))}
                                .join(QLatin1Char(','));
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
        QStringLiteral("Style: Cap,Arial Black,") + fmt_num(format.benefit.font_size) +
            QStringLiteral(",&H00FFFFFF,&H000000FF,&H00000000,&H00000000,-1,0,0,0,100,100,0,0,1,"
                           "9,0,2,") +
            margins + QStringLiteral(",1"),
        QString(),
        QStringLiteral("[Events]"),
        QStringLiteral(
            "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text"),
    };
    for (const CaptionEvent& event : events) lines << dialogue_line(event);
    write_text_lines(ass_path, lines);
}

}  // namespace ad_pipeline

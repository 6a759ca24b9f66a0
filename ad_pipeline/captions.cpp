#include "captions.h"

#include "settings.h"
#include "tools.h"

#include <cmath>

namespace ad_pipeline {

QString fmt_ts(double t) {
    // The only negative time is the end of a first caption whose speech could not be measured; a
    // negative timestamp would be malformed, so it is written as the very start.
    if (!(t > 0.0) || !std::isfinite(t)) t = 0.0;
    const auto hours = static_cast<long long>(std::floor(t / 3600.0));
    const auto minutes = static_cast<int>(std::floor(std::fmod(t, 3600.0) / 60.0));
    const QString seconds = fmt_fixed(std::fmod(t, 60.0), 2);
    return QString::number(hours) + QLatin1Char(':') +
           QStringLiteral("%1").arg(minutes, 2, 10, QLatin1Char('0')) + QLatin1Char(':') +
           seconds.rightJustified(5, QLatin1Char('0'));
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
    // Texts typed on any platform may break lines with CR LF or a lone CR; each is one break. No
    // regular expression here: one finds nothing in text that holds a lone surrogate.
    QString text = esc_ass(event.text);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'))
        .replace(QLatin1Char('\n'), QStringLiteral(R"(\N)"));
    return QStringLiteral("Dialogue: 0,") + fmt_ts(event.start) + QLatin1Char(',') +
           fmt_ts(event.end) + QStringLiteral(",Cap,,0,0,") + fmt_num(event.margin_v) +
           QStringLiteral(",,") + tag + text;
}

void build_ass(const QList<CaptionEvent>& events, const QString& ass_path) {
    QStringList lines{
        QStringLiteral("[Script Info]"),
        QStringLiteral("ScriptType: v4.00+"),
        QStringLiteral("PlayResX: ") + fmt_num(W),
        QStringLiteral("PlayResY: ") + fmt_num(H),
        QStringLiteral("WrapStyle: 0"),
        QStringLiteral("ScaledBorderAndShadow: yes"),
        QString(),
        QStringLiteral("[V4+ Styles]"),
        QStringLiteral("Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
                       "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, "
                       "ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
                       "MarginR, MarginV, Encoding"),
        QStringLiteral("Style: Cap,Arial Black,") + fmt_num(FONT_SIZE) +
            QStringLiteral(",&H00FFFFFF,&H000000FF,&H00000000,&H00000000,-1,0,0,0,100,100,0,0,1,"
                           "9,0,2,60,60,180,1"),
        QString(),
        QStringLiteral("[Events]"),
        QStringLiteral(
            "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text"),
    };
    for (const CaptionEvent& event : events) lines << dialogue_line(event);
    write_text_lines(ass_path, lines);
}

}  // namespace ad_pipeline

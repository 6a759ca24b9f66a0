#include "core/caption_look.h"

#include "core/named_rows.h"

namespace ad_pipeline {
namespace {

const QString WHITE = QStringLiteral("&H00FFFFFF");
const QString YELLOW = QStringLiteral("&H0000FFFF");
const QString BLACK = QStringLiteral("&H00000000");
// Today's pop-in: a fade of 120 ms in and out, from 70 % of the size to full in 150 ms.
const QString POP_IN = QStringLiteral(R"(\fad(120,120)\t(0,150,\fscx100\fscy100)\fscx70\fscy70)");

}  // namespace

// The faces other than classic's come from Debian's fonts-open-sans, which covers the whole
// Bulgarian alphabet with "ѝ", the quotes „“, the dash and the euro sign in every weight; a Windows
// build carries the same files in its fonts folder. Classic keeps its "Arial Black", which
// fontconfig replaces on Linux, so that its adverts stay byte for byte what they were.
const QList<CaptionLook>& CAPTION_LOOKS() {
    static const QList<CaptionLook> looks{
        {.name = QStringLiteral("classic"),
         .label = QStringLiteral("Класически"),
         .font = QStringLiteral("Arial Black"),
         .bold = true,
         .size_percent = 100,
         .primary = WHITE,
         .highlight = YELLOW,
         .outline = BLACK,
         .back = BLACK,
         .border_style = 1,
         .outline_width = 9,
         .shadow = 0,
         .entrance = POP_IN},
        // The heaviest face, larger, with a thicker outline: it reads over any photo at a glance.
        {.name = QStringLiteral("bold"),
         .label = QStringLiteral("Едър"),
         .font = QStringLiteral("Open Sans Extrabold"),
         .bold = false,
         .size_percent = 115,
         .primary = WHITE,
         .highlight = YELLOW,
         .outline = BLACK,
         .back = BLACK,
         .border_style = 1,
         .outline_width = 12,
         .shadow = 0,
         .entrance = POP_IN},
        // White on a square dark box that lets 40 % of the photo through.
        {.name = QStringLiteral("box"),
         .label = QStringLiteral("С фон"),
         .font = QStringLiteral("Open Sans"),
         .bold = true,
         .size_percent = 90,
         .primary = WHITE,
         .highlight = YELLOW,
         .outline = QStringLiteral("&H66000000"),
         .back = QStringLiteral("&H66000000"),
         .border_style = 3,
         .outline_width = 18,
         .shadow = 0,
         .entrance = POP_IN},
        // A regular face, smaller, with a half-clear shadow and no outline; it only fades.
        {.name = QStringLiteral("clean"),
         .label = QStringLiteral("Семпъл"),
         .font = QStringLiteral("Open Sans"),
         .bold = false,
         .size_percent = 85,
         .primary = WHITE,
         .highlight = YELLOW,
         .outline = BLACK,
         .back = QStringLiteral("&H80000000"),
         .border_style = 1,
         .outline_width = 0,
         .shadow = 3,
         .entrance = QStringLiteral(R"(\fad(120,120))")},
    };
    return looks;
}

const CaptionLook& default_look() { return CAPTION_LOOKS().first(); }

const CaptionLook* find_look(const QString& name) { return find_named(CAPTION_LOOKS(), name); }

QStringList look_names() { return names_of(CAPTION_LOOKS()); }

int look_font_size(const CaptionLook& look, int size) {
    return (size * look.size_percent + 50) / 100;
}

}  // namespace ad_pipeline

// How the captions look: the face, their size against the format's, colours, outline or box, and
// how each pops in. All of it in one table, CAPTION_LOOKS(), beside the formats' (format.h).
#pragma once

#include <QString>
#include <QStringList>

namespace ad_pipeline {

/// One named look of the captions. Colours are the caption script's "&HAABBGGRR" (alpha 00 is
/// opaque, FF clear).
struct CaptionLook {
    QString name;   // on the command line and in batch files
    QString label;  // in the window
    QString font;   // the font family, as fontconfig (or the fonts folder) names it
    bool bold = false;
    /// The captions' size against the sizes the format gives, in percent.
    int size_percent = 100;
    QString primary;    // the text
    QString highlight;  // a word as it is spoken, when captions are lit word by word
    QString outline;    // the outline, or the box behind the text
    QString back;       // the shadow
    /// The script's border style: 1 an outline with a drop shadow, 3 a box behind each line.
    int border_style = 1;
    int outline_width = 0;  // the outline's width, or the box's padding, in the frame's pixels
    int shadow = 0;         // the shadow's offset in the frame's pixels
    /// The override tags that open every caption: how it fades and pops in.
    QString entrance;
};

/// The family of the emoji font, which draws the emoji of every look's captions in outlines:
/// Symbola, from Debian's fonts-symbola (a Windows build carries its file, Symbola_hint.ttf, in its
/// fonts folder). The renderer draws no colour font.
inline const QString EMOJI_FONT = QStringLiteral("Symbola");

/// The looks offered, in the order shown; the first, "classic", is the default and writes exactly
/// the captions of the program's first versions.
const QList<CaptionLook>& CAPTION_LOOKS();

/// The default look, CAPTION_LOOKS().first().
const CaptionLook& default_look();

/// The look called `name`, or null when there is none.
const CaptionLook* find_look(const QString& name);

/// The names of CAPTION_LOOKS(), in order.
QStringList look_names();

/// A caption size of the format's, `size`, in `look`: scaled by its percentage, rounded.
int look_font_size(const CaptionLook& look, int size);

}  // namespace ad_pipeline

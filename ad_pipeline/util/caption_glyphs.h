// Which characters the captions can draw. The caption renderer draws outlines only, from the
// looks' faces and, for any character they lack, from any other outline font it reaches: the
// system's fonts (the emoji among them from Symbola) and the fonts folder beside the program.
#pragma once

#include <QString>

#include <optional>

namespace ad_pipeline {

/// Whether the captions draw `c` in the emoji font: the symbols, dingbats and pictographs of the
/// emoji, with the joiner and the selectors that hold their sequences together.
bool drawn_by_emoji_font(char32_t c);

/// Whether the captions leave `c` out: a skin tone after a hand or a face, which a font without
/// colour draws as a square of its own.
bool left_out_of_captions(char32_t c);

/// The first character of `text` that no outline font the captions reach has, or nothing when
/// every one can be drawn. Line breaks, the invisible joiners and variation selectors (which the
/// renderer never draws) and what the captions leave out do not count.
std::optional<char32_t> first_undrawable(const QString& text);

}  // namespace ad_pipeline

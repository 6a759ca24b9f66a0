// The caption script: every caption of an advert as Advanced SubStation Alpha (v4.00+).
#pragma once

#include "core/brand.h"
#include "core/caption_event.h"
#include "core/caption_look.h"
#include "core/format.h"

#include <QList>
#include <QString>

#include <optional>

namespace ad_pipeline {

/// Seconds in the script's time format, "h:mm:ss.cc".
QString fmt_ts(double t);
/// The invisible character esc_ass puts after every backslash (U+2060 WORD JOINER).
inline constexpr QChar WORD_JOINER{0x2060};
/// User text made safe for a Dialogue line and shown as typed: each backslash followed by a word
/// joiner, so that "\\N", "\\n" or "\\h" stay text, and each brace as "\\{" or "\\}", so that no
/// text can open an override block.
QString esc_ass(const QString& text);
/// The Dialogue line of one caption in `look`: times, margin, the animation tag and the escaped
/// text.
QString dialogue_line(const CaptionEvent& event, const CaptionLook& look = default_look());
/// The script's one style, "Cap", in `look` for a frame of the format's.
QString style_line(const Format& format, const CaptionLook& look);
/// The end card's style, "Card", in `look`: top centre, wrapping inside the text-safe rectangle.
QString card_style_line(const Format& format, const CaptionLook& look, const CardCaption& card);
/// The Dialogue line of the end card's caption in `look`.
QString card_dialogue_line(const CardCaption& card, const CaptionLook& look);
/// Writes the whole script for `events` (in order) in `look` to `ass_path`, replacing an earlier
/// file: drawn on a frame of the format's size, with its side margins; with the end card's caption
/// and its style when there is a `card`. Throws std::runtime_error when the file cannot be written.
void build_ass(const Format& format, const QList<CaptionEvent>& events, const QString& ass_path,
               const CaptionLook& look = default_look(),
               const std::optional<CardCaption>& card = std::nullopt);
/// The filter that draws the script `ass_path` (by its bare name: the tool runs in its folder),
/// with the fonts of FONTS_DIR() when there is one.
QString caption_filter(const QString& ass_path);

}  // namespace ad_pipeline

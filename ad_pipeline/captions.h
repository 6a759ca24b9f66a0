// The caption script: every caption of an advert as Advanced SubStation Alpha (v4.00+).
#pragma once

#include "caption_event.h"
#include "caption_look.h"
#include "format.h"

#include <QList>
#include <QString>

namespace ad_pipeline {

/// Seconds in the script's time format, "h:mm:ss.cc".
QString fmt_ts(double t);
/// User text made safe for a Dialogue line: backslashes doubled, braces turned into parentheses, so
/// that no text can open an override block.
QString esc_ass(const QString& text);
/// The Dialogue line of one caption in `look`: times, margin, the animation tag and the escaped
/// text.
QString dialogue_line(const CaptionEvent& event, const CaptionLook& look = default_look());
/// The script's one style, "Cap", in `look` for a frame of the format's.
QString style_line(const Format& format, const CaptionLook& look);
/// Writes the whole script for `events` (in order) in `look` to `ass_path`, replacing an earlier
/// file: drawn on a frame of the format's size, with its side margins. Throws std::runtime_error
/// when the file cannot be written.
void build_ass(const Format& format, const QList<CaptionEvent>& events, const QString& ass_path,
               const CaptionLook& look = default_look());
/// The filter that draws the script `ass_path` (by its bare name: the tool runs in its folder),
/// with the fonts of FONTS_DIR() when there is one.
QString caption_filter(const QString& ass_path);

}  // namespace ad_pipeline

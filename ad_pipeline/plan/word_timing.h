// When the words of a caption are spoken: the caption's own words matched to the words a speech
// engine reports, or, where it reports none that fit, spread over the clip by their length.
#pragma once

#include "core/caption_event.h"
#include "speech/speech_client.h"

#include <QList>
#include <QString>

namespace ad_pipeline {

/// The words of `text` as a caption lights them, from its start: each word with the spaces and
/// signs up to the next word. A sign standing alone (a dash, an emoji) goes with the word before
/// it, or with the first word when it leads. Empty when `text` has no letter or digit; otherwise
/// the words' texts joined give `text`.
QList<CaptionWord> caption_words(const QString& text);

/// `words` with their starts in seconds from the start of a clip of `clip_length` seconds. The
/// engine's `reported` words are matched to them in order, ignoring case and signs, also where
/// the engine read one word as several or several as one; the few it read otherwise (a number
/// written out) fall between their matched neighbours. When the reported words are missing,
/// malformed or mostly do not match, every word's start is spread over the clip in proportion to
/// the letters and digits of the words before it.
QList<CaptionWord> time_caption_words(QList<CaptionWord> words, const QList<WordTiming>& reported,
                                      double clip_length);

}  // namespace ad_pipeline

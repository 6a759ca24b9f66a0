// The plan of an advert's timeline: its spoken lines, their captions and the photos' shares.
#pragma once

#include "core/advert.h"
#include "core/caption_event.h"
#include "core/format.h"
#include "speech/speech_client.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace ad_pipeline {

/// One spoken line: the hook, a benefit or the call to action.
struct Segment {
    QString shown;
    QString spoken;
    int font_size = 0;
    int margin_v = 0;
};

/// The lines of `advert` in spoken order: the hook, each benefit, the call to action (shown with
/// its link), each with its caption's size and place in `format`.
QList<Segment> make_segments(const Advert& advert, const Format& format);

/// One spoken line in the voice track: its padded clip's length and, as far as its engine tells,
/// when each of its words is heard.
struct VoiceClip {
    double duration = 0.0;
    QList<WordTiming> words;
};

/// From when to when (seconds from the start of the video) a line is heard.
struct SpokenSpan {
    double start = 0.0;
    double end = 0.0;
    friend bool operator==(const SpokenSpan&, const SpokenSpan&) = default;
};

/// The voice track's plan for the padded `clips` (one per segment), each followed by a pause but
/// the last, with captions in `style`. Lit word by word, a caption's words are the spoken part of
/// its text (the displayed call to action's second line shows whole), timed by
/// time_caption_words.
struct VoicePlan {
    QList<CaptionEvent> captions;
    QList<SpokenSpan> spoken;  // when each line is heard, its silent tail left out
    double total = 0.0;        // length of the voice track
};
VoicePlan plan_voice(const QList<Segment>& segments, const QList<VoiceClip>& clips,
                     CaptionStyle style = CaptionStyle::Line);

/// The length of each of `count` slides sharing `total` seconds evenly; the last takes the rest.
QList<double> slide_lengths(double total, qsizetype count);

}  // namespace ad_pipeline

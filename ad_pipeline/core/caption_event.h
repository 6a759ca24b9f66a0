// One caption of an advert, as planned by the render driver and written into the caption script.
#pragma once

#include <QList>
#include <QString>

namespace ad_pipeline {

/// How the captions show the speech.
enum class CaptionStyle {
    Line,   // each line pops in whole
    Words,  // each line pops in whole, and every word lights up as it is spoken
};

/// A word of a caption and when it is spoken.
struct CaptionWord {
    QString text;        // the word as shown, with the spaces and signs up to the next word
    double start = 0.0;  // when it is spoken, in seconds
};

struct CaptionEvent {
    double start = 0.0;  // seconds from the start of the video
    double end = 0.0;
    QString text;       // as shown; may hold line breaks
    int font_size = 0;  // in the caption script's units
    int margin_v = 0;   // pixels from the bottom edge
    /// For a caption lit word by word, its words from the start of `text`, with their starts in
    /// seconds from the start of the video; what follows them in `text` is shown whole from the
    /// start. Empty: the caption shows whole.
    QList<CaptionWord> words = {};
};

}  // namespace ad_pipeline

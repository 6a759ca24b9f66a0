// The voice track's timeline as the tests work it out from its padded lines' lengths, apart from
// the engine's planner, so that a test can hold what the planner made against it.
#pragma once

#include "util/settings.h"

#include <QList>
#include <QPair>

namespace test_support {

/// Where the lines of a voice track stand, in seconds from its start.
struct VoiceTimeline {
    QList<QPair<double, double>> lines;     // each line from its start to its silent tail
    QList<QPair<double, double>> captions;  // each line's caption
    double total = 0.0;                     // the whole track
};

/// The timeline of the padded lines `padded` (each with its silent tail of TAIL_PAD): a pause of
/// GAP after every line but the last, and each line's caption from 0.08 s after the line starts
/// to an eighth of a second before it ends.
inline VoiceTimeline timeline_of(const QList<double>& padded) {
    VoiceTimeline timeline;
    double t = 0.0;
    for (qsizetype i = 0; i < padded.size(); ++i) {
        timeline.lines.append({t, t + padded[i] - ad_pipeline::TAIL_PAD});
        timeline.captions.append({t + 0.08, t + padded[i] - 0.125});
        t += padded[i] + (i + 1 < padded.size() ? ad_pipeline::GAP : 0.0);
    }
    timeline.total = t;
    return timeline;
}

}  // namespace test_support

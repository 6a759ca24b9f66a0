// What the last run of a job is made from, in either way of rendering, and the parts of its
// argument list that both ways share.
#pragma once

#include "core/brand.h"

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

namespace ad_pipeline {

/// The final run's encoding: H.264 ("veryfast") described as BT.709 at limited range, AAC at
/// 160 kbit/s, ending with the shorter stream; for an upload (Format::upload_encode) also CRF 18
/// capped at 12 Mbit/s, a keyframe every 2 s at the most, at most 2 B-frames, AAC at 192 kbit/s,
/// the index at the front and no edit lists (with upload_sound_filter in the sound).
QStringList final_encode_args(bool upload = false);

/// The end of an upload's sound: 48 kHz, its first 1024 samples given up for the AAC encoder's
/// delay, which a file without edit lists plays.
QString upload_sound_filter();

/// One final run: its inputs, its sound, the brand and the encode, as one value, so that what a
/// job adds to the run is a field here rather than one more argument of every function on the way.
/// Files lie in the job folder, where the tool runs, and are named there by their bare names; the
/// logo keeps its full path.
struct FinalRun {
    /// The frame's size.
    QSize frame = {};
    /// The picture: the slides joined ("base.mp4") step by step; in a single pass the composites'
    /// raw frames, slide i lasting `lengths[i]` seconds (the end card's background the last).
    QString picture = {};
    QList<double> lengths = {};
    /// The voice track and the caption script.
    QString voice = {};
    QString captions = {};
    /// The music bed mixed under the voice, and the sound's filter (the levelling); none when
    /// empty.
    QString music = {};
    QString sound_filter = {};
    /// The logo over the picture and the end card after the voice.
    Branding brand = {};
    /// How the video and the sound are encoded.
    QStringList encode = final_encode_args();
    /// The video written.
    QString out = {};
};

/// The sound of the final run as one graph labelled [aout]: the voice (input `voice_input`) and the
/// music (input `music_input`, none when negative) mixed at unchanged levels, unnormalised, as long
/// as the voice, then the filter `after` (none when empty); the voice first padded with silence to
/// `voice_until` seconds when that is given. Empty when there is nothing to do: the voice then goes
/// in as it is.
QString sound_graph(int voice_input, int music_input, const QString& after = {},
                    double voice_until = 0.0);

/// The final run's inputs after the picture: the voice is input 1, the music (when there is any)
/// input 2, and the logo the last.
int logo_input(const FinalRun& run);
/// The sound graph of `run`: the voice and the music mixed, through the sound's filter, the voice
/// padded to the end card's end when there is a card; empty when the voice goes in as it is.
QString final_sound_graph(const FinalRun& run);

}  // namespace ad_pipeline

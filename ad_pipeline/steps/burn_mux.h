// The final run of a job: captions burned into the picture, the voice (and music bed) muxed in.
#pragma once

#include "core/brand.h"
#include "util/tools.h"

#include <QString>
#include <QStringList>

namespace ad_pipeline {

/// The sound of the final run as one graph labelled [aout]: the voice (input `voice_input`) and the
/// music (input `music_input`, none when negative) mixed at unchanged levels, unnormalised, as long
/// as the voice, then the filter `after` (none when empty); the voice first padded with silence to
/// `voice_until` seconds when that is given. Empty when there is nothing to do: the voice then goes
/// in as it is.
QString sound_graph(int voice_input, int music_input, const QString& after = {},
                    double voice_until = 0.0);
/// The final run's encoding: H.264 ("veryfast"), AAC at 160 kbit/s, ending with the shorter stream.
QStringList final_encode_args();

/// The ffmpeg argument vector of burn_and_mux (bare names; runs in the job folder).
QStringList burn_and_mux_args(const QString& video_in, const QString& audio_in,
                              const QString& ass_path, const QString& out_path,
                              const QString& music_name = {}, const QString& sound_filter = {},
                              const Branding& brand = {});
/// Burns the caption script `ass_path` into `video_in` and muxes `audio_in` (mixed with the music
/// bed `music_name` when given, a bare name inside `workdir`, and through `sound_filter` when
/// given) into `out_path`, with the logo of `brand` over the picture under the captions and the
/// voice padded to the end card's end. All paths but the logo's lie in `workdir`, where the tool
/// runs; `watch` learns how much of the video is written while it works. False after run's report
/// when ffmpeg fails.
bool burn_and_mux(const QString& video_in, const QString& audio_in, const QString& ass_path,
                  const QString& out_path, const QString& workdir, const QString& music_name = {},
                  const EncodeWatch& watch = {}, const QString& sound_filter = {},
                  const Branding& brand = {});

}  // namespace ad_pipeline

// The final run of a job: captions burned into the picture, the voice (and music bed) muxed in.
#pragma once

#include "tools.h"

#include <QString>
#include <QStringList>

namespace ad_pipeline {

/// The sound of the final run with music: the voice (input `voice_input`) and the bed (input
/// `music_input`) mixed at unchanged levels, unnormalised, as long as the voice; labelled [aout].
QString music_mix_graph(int voice_input, int music_input);
/// The final run's encoding: H.264 ("veryfast"), AAC at 160 kbit/s, ending with the shorter stream.
QStringList final_encode_args();

/// The ffmpeg argument vector of burn_and_mux (bare names; runs in the job folder).
QStringList burn_and_mux_args(const QString& video_in, const QString& audio_in,
                              const QString& ass_path, const QString& out_path,
                              const QString& music_name = {});
/// Burns the caption script `ass_path` into `video_in` and muxes `audio_in` (mixed with the music
/// bed `music_name` when given, a bare name inside `workdir`) into `out_path`. All paths lie in
/// `workdir`, where the tool runs; `watch` learns how much of the video is written while it works.
/// False after run's report when ffmpeg fails.
bool burn_and_mux(const QString& video_in, const QString& audio_in, const QString& ass_path,
                  const QString& out_path, const QString& workdir, const QString& music_name = {},
                  const EncodeWatch& watch = {});

}  // namespace ad_pipeline

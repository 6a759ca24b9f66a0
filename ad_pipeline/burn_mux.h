// The final run of a job: captions burned into the picture, the voice (and music bed) muxed in.
#pragma once

#include "tools.h"

#include <QString>
#include <QStringList>

namespace ad_pipeline {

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

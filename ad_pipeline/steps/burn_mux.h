// The final run of a job made step by step: captions burned into the joined slides, the voice (and
// music bed) muxed in.
#pragma once

#include "steps/final_run.h"
#include "util/tools.h"

#include <QString>
#include <QStringList>

namespace ad_pipeline {

/// The ffmpeg argument vector of burn_and_mux (bare names; runs in the job folder).
QStringList burn_and_mux_args(const FinalRun& run);
/// Burns the caption script of `run` into its picture (the joined slides) and muxes its voice
/// (mixed with its music bed when given, and through its sound's filter when given) into its
/// output, with the logo of its brand over the picture under the captions and the voice padded to
/// the end card's end. All paths but the logo's lie in `workdir`, where the tool runs; `watch`
/// learns how much of the video is written while it works. False after run's report when ffmpeg
/// fails.
bool burn_and_mux(const FinalRun& run, const QString& workdir, const EncodeWatch& watch = {});

}  // namespace ad_pipeline

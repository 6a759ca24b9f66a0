// The whole picture and sound of an advert in one ffmpeg run: every photo composed and zoomed as
// its slide, the slides joined, the captions burned in and the sound mixed, encoded once.
#pragma once

#include "tools.h"

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

namespace ad_pipeline {

/// The ffmpeg argument vector of render_single_pass. The photos go in as given, each slide lasting
/// its entry of `lengths` at the size `frame`; the voice track, caption script, output and music
/// bed go in by their bare names (the tool runs in the job folder).
QStringList single_pass_args(QSize frame, const QStringList& photos, const QList<double>& lengths,
                             const QString& audio_in, const QString& ass_path,
                             const QString& out_path, const QString& music_name = {});
/// Makes `out_path` at the size `frame` from the photos (slide i lasting lengths[i] seconds), the
/// voice track `audio_in`, the caption script `ass_path` and, when given, the music bed
/// `music_name`: the same picture and sound as the slide clips joined and burned in by
/// burn_and_mux. All files but the photos lie in `workdir`, where the tool runs; `watch` learns
/// how much of the video is written while it works. False after run's report when ffmpeg fails.
bool render_single_pass(QSize frame, const QStringList& photos, const QList<double>& lengths,
                        const QString& audio_in, const QString& ass_path, const QString& out_path,
                        const QString& workdir, const QString& music_name = {},
                        const EncodeWatch& watch = {});

}  // namespace ad_pipeline

// The pieces of the voice track: spoken lines padded into uniform clips, and pauses.
#pragma once

#include <QString>
#include <QStringList>

namespace ad_pipeline {

/// The ffmpeg argument vectors of the two steps below.
QStringList pad_audio_args(const QString& in_path, const QString& out_path);
QStringList make_silence_args(double duration, const QString& out_path);

/// Appends a quarter second of silence to `in_path` and writes it as 44.1 kHz stereo WAV to
/// `out_path`. False after run's report when ffmpeg fails.
bool pad_audio(const QString& in_path, const QString& out_path);

/// Writes `duration` seconds of 44.1 kHz stereo silence as WAV to `out_path`.
bool make_silence(double duration, const QString& out_path);

}  // namespace ad_pipeline

// The pieces of the voice track: spoken lines padded into uniform clips, and pauses.
#pragma once

#include <QString>
#include <QStringList>

namespace ad_pipeline {

/// Has `text` spoken by the online voice `voice` into the MP3 file `out_mp3`, blocking until done.
/// On any failure writes "ГРЕШКА при озвучаване: <reason>" and returns false; never throws.
bool tts_segment(const QString& text, const QString& out_mp3, const QString& voice);

/// The ffmpeg argument vectors of the two steps below.
QStringList pad_audio_args(const QString& in_path, const QString& out_path);
QStringList make_silence_args(double duration, const QString& out_path);

/// Appends a quarter second of silence to `in_path` and writes it as 44.1 kHz stereo WAV to
/// `out_path`. False after run's report when ffmpeg fails.
bool pad_audio(const QString& in_path, const QString& out_path);

/// Writes `duration` seconds of 44.1 kHz stereo silence as WAV to `out_path`.
bool make_silence(double duration, const QString& out_path);

}  // namespace ad_pipeline

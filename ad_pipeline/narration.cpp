#include "narration.h"

#include "edge_speech.h"
#include "progress.h"
#include "settings.h"
#include "tools.h"

namespace ad_pipeline {

QStringList pad_audio_args(const QString& in_path, const QString& out_path) {
    return {FFMPEG_BIN(),
            QStringLiteral("-y"),
            QStringLiteral("-i"),
            in_path,
            QStringLiteral("-af"),
            QStringLiteral("apad=pad_dur=") + fmt_num(TAIL_PAD),
            QStringLiteral("-ar"),
            QStringLiteral("44100"),
            QStringLiteral("-ac"),
            QStringLiteral("2"),
            out_path};
}

QStringList make_silence_args(double duration, const QString& out_path) {
    return {FFMPEG_BIN(),
            QStringLiteral("-y"),
            QStringLiteral("-f"),
            QStringLiteral("lavfi"),
            QStringLiteral("-i"),
            QStringLiteral("anullsrc=r=44100:cl=stereo:d=") + fmt_num(duration),
            QStringLiteral("-ar"),
            QStringLiteral("44100"),
            QStringLiteral("-ac"),
            QStringLiteral("2"),
            out_path};
}

bool tts_segment(const QString& text, const QString& out_mp3, const QString& voice) {
    EdgeSpeech speech(edge_speech_options_from_environment());
    if (const std::optional<QString> error = speech.synthesize(text, voice, out_mp3)) {
        write_progress(QStringLiteral("ГРЕШКА при озвучаване: ") + *error);
        return false;
    }
    return true;
}

bool pad_audio(const QString& in_path, const QString& out_path) {
    return run(pad_audio_args(in_path, out_path));
}

bool make_silence(double duration, const QString& out_path) {
    return run(make_silence_args(duration, out_path));
}

}  // namespace ad_pipeline

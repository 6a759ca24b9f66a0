#include "narration.h"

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

bool pad_audio(const QString& in_path, const QString& out_path) {
    return run(pad_audio_args(in_path, out_path));
}

bool make_silence(double duration, const QString& out_path) {
    return run(make_silence_args(duration, out_path));
}

}  // namespace ad_pipeline

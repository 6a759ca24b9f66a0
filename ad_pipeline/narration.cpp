#include "narration.h"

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

Spoken tts_segment(SpeechEngine& engine, const QString& text, const QString& out_path,
                   const QString& voice, QList<WordTiming>& words, bool may_hand_over) {
    const std::optional<SpeechError> failure = engine.synthesize(text, voice, out_path, words);
    if (!failure) return Spoken::Yes;
    if (may_hand_over && failure->unreachable) return Spoken::Unreachable;
    write_progress(QStringLiteral("ГРЕШКА при озвучаване: ") + failure->message);
    return Spoken::No;
}

JobVoice::JobVoice(std::vector<SpeechChoice> choices, std::function<void(const QString&)> say)
    : m_choices(std::move(choices)), m_say(std::move(say)) {}

std::optional<SpokenClip> JobVoice::speak(const QString& text, const QString& stem) {
    while (true) {
        const SpeechChoice& choice = m_choices[m_current];
        SpokenClip clip{stem + QLatin1Char('.') + choice.engine->audio_suffix(), {}};
        const bool may_hand_over = !m_settled && m_current + 1 < m_choices.size();
        switch (
            tts_segment(*choice.engine, text, clip.path, choice.voice, clip.words, may_hand_over)) {
            case Spoken::Yes:
                m_settled = true;
                return clip;
            case Spoken::No:
                return std::nullopt;
            case Spoken::Unreachable:
                break;
        }
        ++m_current;
        m_say(m_choices[m_current].fallback_notice);
    }
}

bool pad_audio(const QString& in_path, const QString& out_path) {
    return run(pad_audio_args(in_path, out_path));
}

bool make_silence(double duration, const QString& out_path) {
    return run(make_silence_args(duration, out_path));
}

}  // namespace ad_pipeline

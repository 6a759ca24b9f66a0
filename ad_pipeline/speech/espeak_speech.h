// The offline voice: eSpeak NG's Bulgarian voice inside the program, for when the online voices
// cannot be reached. Robotic, but it needs nothing beyond the program itself.
#pragma once

#include "speech/speech_base.h"
#include "speech/speech_client.h"

#include <QString>

namespace ad_pipeline {

/// `text` written out the way a listener expects it read, which the neural voices do by themselves
/// and eSpeak NG does not: telephone numbers as their digit groups, web and e-mail addresses as
/// words with "точка", "маймунка", "наклонена черта", prices in лв. or € as "лева и стотинки"
/// or "евро и цента", "%" as "процента". Other text comes back unchanged.
QString speakable_text(const QString& text);

class EspeakSpeech : public SpeechEngine {
public:
    /// Speaks `pace` percent faster (negative: slower) than eSpeak NG's normal rate.
    explicit EspeakSpeech(int pace = 0);

    QString audio_suffix() const override;

    /// eSpeak NG's version, the voice and the text as written out for it (speakable_text's).
    QByteArray request_identity(const QString& text, const QString& voice) const override;

    /// Speaks with the eSpeak NG voice named after "espeak-ng:" in `voice`, into a WAV file, with
    /// the words as eSpeak NG read them (speakable_text's). eSpeak NG keeps one global state, so
    /// lines of all jobs take turns; any thread may call.
    std::optional<SpeechError> synthesize(const QString& text, const QString& voice,
                                          const QString& out_path,
                                          QList<WordTiming>& words) override;

private:
    int m_pace = 0;
};

}  // namespace ad_pipeline

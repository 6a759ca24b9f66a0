#include "speech/speech_engines.h"

#include "speech/espeak_speech.h"
#include "speech/speech_protocol.h"

#include <espeak-ng/speak_lib.h>

namespace ad_pipeline {

const QList<Voice>& VOICES() {
    static const QList<Voice> voices{
        {QStringLiteral("Мъжки глас (Борислав)"), QStringLiteral("bg-BG-BorislavNeural")},
        {QStringLiteral("Женски глас (Калина)"), QStringLiteral("bg-BG-KalinaNeural")},
        {QStringLiteral("Офлайн глас (eSpeak NG, без интернет)"),
         QString::fromLatin1(OFFLINE_VOICE)},
    };
    return voices;
}

QString offline_voice_version() { return QString::fromLatin1(espeak_Info(nullptr)); }

SpeechSettings speech_settings_from_environment() {
    SpeechSettings settings;
    settings.online.base_url = qEnvironmentVariable(SPEECH_URL_ENV);
    settings.azure.key = qEnvironmentVariable(AZURE_SPEECH_KEY_ENV).trimmed();
    settings.azure.region = qEnvironmentVariable(AZURE_SPEECH_REGION_ENV).trimmed();
    settings.azure.base_url = qEnvironmentVariable(AZURE_SPEECH_URL_ENV);
    return settings;
}

std::vector<SpeechChoice> speech_engines_for(const QString& voice, const SpeechSettings& settings,
                                             bool offline_fallback, int pace) {
    std::vector<SpeechChoice> choices;
    if (is_offline_voice(voice)) {
        choices.push_back({voice, std::make_unique<EspeakSpeech>(pace), {}});
        return choices;
    }
    if (!settings.azure.key.isEmpty()) {
        choices.push_back({voice, std::make_unique<AzureSpeech>(settings.azure, pace), {}});
    }
    choices.push_back({voice, std::make_unique<EdgeSpeech>(settings.online, pace),
                       choices.empty() ? QString()
                                       : QStringLiteral("Внимание: официалната гласова услуга е "
                                                        "недостъпна — използвам безплатната.")});
    if (offline_fallback) {
        choices.push_back({QString::fromLatin1(OFFLINE_VOICE), std::make_unique<EspeakSpeech>(pace),
                           QStringLiteral("Внимание: гласовата услуга е недостъпна — използвам "
                                          "офлайн гласа (eSpeak NG).")});
    }
    return choices;
}

}  // namespace ad_pipeline

/*
 * Turns a requested voice into an ordered list of engines, each with the voice to use and a notice
 * that only the fallback carries.
 */
#include "speech_engines.h"

#include "espeak_speech.h"
#include "speech_protocol.h"

namespace ad_pipeline {

SpeechSettings speech_settings_from_environment() {
    SpeechSettings settings;
    settings.online.base_url = qEnvironmentVariable(SPEECH_URL_ENV);
    return settings;
}

std::vector<SpeechChoice> speech_engines_for(const QString& voice, const SpeechSettings& settings,
                                             bool offline_fallback) {
    std::vector<SpeechChoice> choices;
    // An offline voice gets eSpeak alone, whatever offline_fallback says.
    if (is_offline_voice(voice)) {
        choices.push_back({voice, std::make_unique<EspeakSpeech>(), {}});
        return choices;
    }
    choices.push_back({voice, std::make_unique<EdgeSpeech>(settings.online), {}});
    if (offline_fallback) {
        // The requested voice is not an offline one, so the fallback entry brings its own.
        choices.push_back({QString::fromLatin1(OFFLINE_VOICE), std::make_unique<EspeakSpeech>(),
                           QStringLiteral("Внимание: гласовата услуга е недостъпна — използвам "
                                          "офлайн гласа (eSpeak NG).")});
    }
    return choices;
}

}  // namespace ad_pipeline

// The speech engines as the rest of the program sees them: the voices offered, which engines speak
// a voice, in order, the settings they are made with, and what the front ends show and check of
// them. The front ends include this header, never an engine's own: the key-based service's checks
// of a key and a region (is_azure_key, is_azure_region, AZURE_SPEECH_REGIONS) come with its
// options, the offline voice's identifier with the shared base.
#pragma once

#include "speech/azure_speech.h"
#include "speech/edge_speech.h"
#include "speech/speech_base.h"
#include "speech/speech_client.h"

#include <QList>
#include <QString>

#include <memory>
#include <vector>

namespace ad_pipeline {

/// One voice offered to the user: the label shown and the voice's identifier.
struct Voice {
    QString label;
    QString id;
};

/// The voices offered, in the order shown; the first is the preselected one.
const QList<Voice>& VOICES();

/// The version of the eSpeak NG library the offline voice runs with, e.g. "1.51".
QString offline_voice_version();

/// How the program reaches its voices. The program reads it once at start
/// (speech_settings_from_environment) and hands it to every job; tests fill it in directly.
struct SpeechSettings {
    EdgeSpeechOptions online;  // the online neural voices of the free read-aloud service
    AzureSpeechOptions azure;  // the same voices from the key-based service, when a key is set
};

/// The program's settings from its environment: the online voices' address from
/// LUMERIO_SPEECH_URL, the key-based service's key, region and address from
/// LUMERIO_AZURE_SPEECH_KEY, LUMERIO_AZURE_SPEECH_REGION and LUMERIO_AZURE_SPEECH_URL, when set;
/// the real timeouts; the process-wide memory of the free service.
SpeechSettings speech_settings_from_environment();

/// One engine that can speak a job, with the voice identifier it is given.
struct SpeechChoice {
    QString voice;
    std::unique_ptr<SpeechEngine> engine;
    /// The progress line that says the job turns to this engine because the ones before it
    /// could not reach their service; empty for the first choice.
    QString fallback_notice;
};

/// How much faster (percent; negative: slower) than its own pace a voice may be asked to speak.
inline constexpr int MIN_PACE = -20;
inline constexpr int MAX_PACE = 30;

/// The engines to try for `voice`, each speaking `pace` percent faster than its own pace, in order.
/// An online voice goes to the key-based service when the settings hold a key, then to the free
/// service; with `offline_fallback`, the offline voice comes last. Never empty; an unknown
/// identifier goes to the online engines, which refuse it with a message.
std::vector<SpeechChoice> speech_engines_for(const QString& voice, const SpeechSettings& settings,
                                             bool offline_fallback, int pace = 0);

}  // namespace ad_pipeline

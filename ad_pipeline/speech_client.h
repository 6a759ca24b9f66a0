// What the engine needs from a speech service, so that other engines can be added without touching
// the callers.
#pragma once

#include <QString>

#include <optional>

namespace ad_pipeline {

class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;

    /// Speaks `text` with `voice` into the MP3 file `out_path`, blocking until done. Returns
    /// nothing on success, else a message in Bulgarian that says what the user can do; never throws
    /// and never leaves a file at `out_path` on failure.
    virtual std::optional<QString> synthesize(const QString& text, const QString& voice,
                                              const QString& out_path) = 0;
};

}  // namespace ad_pipeline

// What the engine needs from a speech service, so that other engines can be added without touching
// the callers.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace ad_pipeline {

/// Why a line was not spoken.
struct SpeechError {
    QString message;  // in Bulgarian, says what the user can do
    /// The service could not be reached at all: no connection, name not resolved, every
    /// connection profile refused, no answer within the timeouts. Another engine may take over.
    bool unreachable = false;
};

/// When one word of a spoken line is heard, as its engine reports it.
struct WordTiming {
    double start = 0.0;  // seconds from the start of the line's audio
    double duration = 0.0;
    QString text;  // as the engine read it: numbers and signs may be written out, punctuation gone
};

class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;

    /// The file name suffix of the audio it writes ("mp3", "wav").
    virtual QString audio_suffix() const = 0;

    /// What decides the audio and word timings of `text` spoken with `voice`: the engine's identity
    /// and the request it makes for them, without what changes from one request to the next (ids,
    /// times). Two lines with the same identity may stand for each other, so whatever a request
    /// comes to carry (a pace, say) must be in it; spoken lines are kept between jobs under it.
    virtual QByteArray request_identity(const QString& text, const QString& voice) const = 0;

    /// Speaks `text` with `voice` into the audio file `out_path`, blocking until done, and appends
    /// to `words` when each word is heard, as far as the engine can tell (one that cannot adds
    /// nothing). Returns nothing on success, else why not; never throws and never leaves a file at
    /// `out_path` or a word in `words` on failure.
    virtual std::optional<SpeechError> synthesize(const QString& text, const QString& voice,
                                                  const QString& out_path,
                                                  QList<WordTiming>& words) = 0;
};

/// Runs `synthesis`, an engine's work on one line, and turns anything it throws into the line's
/// error, so that the engine's synthesize never throws.
std::optional<SpeechError> without_exceptions(
    const std::function<std::optional<SpeechError>()>& synthesis);

/// Waits `ms` in a local event loop, so that the calling thread's timers and sockets go on.
void pause_for(int ms);

}  // namespace ad_pipeline

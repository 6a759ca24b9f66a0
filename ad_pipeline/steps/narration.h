// The pieces of the voice track: spoken lines padded into uniform clips, and pauses.
#pragma once

#include "speech/speech_cache.h"
#include "speech/speech_client.h"
#include "speech/speech_engines.h"
#include "util/cache.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace ad_pipeline {

/// How speaking one line ended.
enum class Spoken { Yes, No, Unreachable };

/// Has `engine` speak `text` with `voice` into `out_path`, blocking until done, and appends its
/// words' timings to `words`; never throws. On failure writes "ГРЕШКА при озвучаване: <reason>"
/// and returns No; but when `may_hand_over` and the engine could not reach its service at all,
/// returns Unreachable without a word, so that another engine can take the line.
Spoken tts_segment(SpeechEngine& engine, const QString& text, const QString& out_path,
                   const QString& voice, QList<WordTiming>& words, bool may_hand_over = false);

/// One spoken line: its audio file and, as far as its engine tells, when each word is heard.
struct SpokenClip {
    QString path;
    QList<WordTiming> words;
};

/// One line of a job's voice: its text as spoken, and where its audio goes (without the engine's
/// suffix).
struct VoiceLine {
    QString text;
    QString stem;
};

/// The voice of one job. The first line that no kept line stands for goes to the first of the
/// choices that reaches its service, each move down the list announced by the next choice's
/// notice; every other line goes to the same engine, so that an advert never mixes two voices.
/// With a cache, a line that engine spoke before is taken from it instead of asked for, and every
/// line it speaks is kept.
class JobVoice {
public:
    /// `say` writes one progress line of the job; `cache` may be none.
    JobVoice(std::vector<SpeechChoice> choices, QList<VoiceLine> lines,
             std::function<void(const QString&)> say, JobCache* cache = nullptr);

    /// Line `index` into its stem + "." + the engine's audio suffix; the lines are asked for in
    /// order, each once. The first call settles the engine, which may speak a later line, one the
    /// cache does not hold, before this one. Nothing after tts_segment's message when a line cannot
    /// be spoken: failed_line() tells which.
    std::optional<SpokenClip> speak(qsizetype index);

    /// The line that could not be spoken, once speak has returned nothing.
    qsizetype failed_line() const { return m_failed_line; }

    /// The identifier of the voice that speaks the job: the one settled on (until then, the one
    /// being tried).
    const QString& voice() const { return m_choices[m_current].voice; }

private:
    // Decides the engine: the first choice that holds every line kept, or that speaks the first
    // line it does not hold, or the last. False when that line cannot be spoken.
    bool settle();
    // Takes line `index` of the current choice from the cache; nothing when it is not kept.
    std::optional<KeptLine> take(qsizetype index);
    // Has the current choice's engine speak line `index`, and keeps it.
    Spoken speak_now(qsizetype index, bool may_hand_over, SpokenClip& clip);

    std::vector<SpeechChoice> m_choices;
    QList<VoiceLine> m_lines;
    std::function<void(const QString&)> m_say;
    JobCache* m_cache;
    std::size_t m_current = 0;
    bool m_settled = false;
    std::vector<std::optional<KeptLine>> m_kept;  // the settled engine's lines the cache held
    std::optional<std::pair<qsizetype, SpokenClip>> m_ahead;  // spoken while settling
    qsizetype m_failed_line = -1;
};

/// The ffmpeg argument vectors of the steps below.
QStringList pad_audio_args(const QString& in_path, const QString& out_path);
QStringList make_silence_args(double duration, const QString& out_path);
QStringList voice_track_args(const QStringList& clips, const QStringList& padded_names,
                             const QString& track_name);

/// Appends a quarter second of silence to `in_path` and writes it as 44.1 kHz stereo WAV to
/// `out_path`. False after run's report when ffmpeg fails.
bool pad_audio(const QString& in_path, const QString& out_path);

/// Writes `duration` seconds of 44.1 kHz stereo silence as WAV to `out_path`.
bool make_silence(double duration, const QString& out_path);

/// Makes the whole voice track in one run: every spoken clip of `clips` padded as pad_audio pads
/// it, each written to its entry of `padded_names` to be measured, and all of them joined with a
/// pause of GAP after every one but the last into `track_name`: the same samples as the padded
/// clips and pauses joined one by one. The names are bare names in `workdir`, where the tool runs;
/// the clips go in as given. False after run's report when ffmpeg fails or leaves any of its files
/// missing or empty.
bool make_voice_track(const QStringList& clips, const QStringList& padded_names,
                      const QString& track_name, const QString& workdir);

}  // namespace ad_pipeline

// The pieces of the voice track: spoken lines padded into uniform clips, and pauses.
#pragma once

#include "speech_client.h"
#include "speech_engines.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <optional>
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

/// The voice of one job. Line 0 goes to the first of the choices that reaches its service, each
/// move down the list announced by the next choice's notice; every later line goes to the engine
/// that spoke line 0, so that an advert never mixes two voices.
class JobVoice {
public:
    /// `say` writes one progress line of the job.
    JobVoice(std::vector<SpeechChoice> choices, std::function<void(const QString&)> say);

    /// Speaks the next line into `stem` + "." + the engine's audio suffix; nullopt after
    /// tts_segment's message when the line cannot be spoken.
    std::optional<SpokenClip> speak(const QString& text, const QString& stem);

    /// The identifier of the voice that speaks the job: the one that spoke line 0 (until then,
    /// the one being tried).
    const QString& voice() const { return m_choices[m_current].voice; }

private:
    std::vector<SpeechChoice> m_choices;
    std::function<void(const QString&)> m_say;
    std::size_t m_current = 0;
    bool m_settled = false;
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
/// the clips go in as given. False after run's report when ffmpeg fails.
bool make_voice_track(const QStringList& clips, const QStringList& padded_names,
                      const QString& track_name, const QString& workdir);

}  // namespace ad_pipeline

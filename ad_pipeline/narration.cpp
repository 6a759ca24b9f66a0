/*
 * Turns text into speech through a chosen engine and builds the FFmpeg runs that pad the clips,
 * make pauses and join everything into one voice track. JobVoice::speak calls tts_segment for each
 * line and moves to the next engine only while no line has been spoken yet. The track can be made
 * from separate padded clips and silences, or in one run by make_voice_track; both ways share the
 * same tail and silence filters.
 */
#include "narration.h"

#include "progress.h"
#include "settings.h"
#include "tools.h"

namespace ad_pipeline {
namespace {

// The silent tail every spoken line gets.
QString tail_pad_filter() { return QStringLiteral("apad=pad_dur=") + fmt_num(TAIL_PAD); }

// `duration` seconds of silence in the voice track's own format.
QString silence_source(double duration) {
    return QStringLiteral("anullsrc=r=44100:cl=stereo:d=") + fmt_num(duration);
}

}  // namespace

QStringList pad_audio_args(const QString& in_path, const QString& out_path) {
    return {FFMPEG_BIN(),
            QStringLiteral("-y"),
            QStringLiteral("-i"),
            in_path,
            QStringLiteral("-af"),
            tail_pad_filter(),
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
            silence_source(duration),
            QStringLiteral("-ar"),
            QStringLiteral("44100"),
            QStringLiteral("-ac"),
            QStringLiteral("2"),
            out_path};
}

// Needs at least one clip, since the join would otherwise ask for -1 parts, and a padded name for
// every clip, since the names are indexed without a check.
QStringList voice_track_args(const QStringList& clips, const QStringList& padded_names,
                             const QString& track_name) {
    // The clips enter as inputs, so that no path ever reaches the filter graph. Each is padded and
    // turned into 44.1 kHz stereo once, by the same conversion as pad_audio's "-ar" and "-ac", then
    // split between its own file and the join.
    QStringList args{FFMPEG_BIN(), QStringLiteral("-y")};
    QString graph;
    QString parts;
    for (qsizetype i = 0; i < clips.size(); ++i) {
        args << QStringLiteral("-i") << clips[i];
        // A filter output can be used only once, hence asplit: [padded0] goes to the first clip's
        // own file and [part0] to the join.
        graph += QStringLiteral(
                     "[%1:a]%2,aformat=sample_rates=44100:channel_layouts=stereo,"
                     "asplit=2[padded%1][part%1];")
                     .arg(QString::number(i), tail_pad_filter());
        // The pause is put before every clip but the first, which leaves none after the last. Its
        // silence is already 44.1 kHz stereo, matching the parts it is joined with.
        if (i > 0) {
            graph += silence_source(GAP) + QStringLiteral("[gap%1];").arg(i - 1);
            parts += QStringLiteral("[gap%1]").arg(i - 1);
        }
        parts += QStringLiteral("[part%1]").arg(i);
    }
    // n clips have n - 1 pauses between them: three clips give part0, gap0, part1, gap1, part2, so
    // n=5.
    graph += parts + QStringLiteral("concat=n=%1:v=0:a=1[voice]").arg(2 * clips.size() - 1);
    args << QStringLiteral("-filter_complex") << graph;
    // Each "-map" applies to the output file named right after it, so label and name must stay
    // paired.
    for (qsizetype i = 0; i < clips.size(); ++i)
        args << QStringLiteral("-map") << QStringLiteral("[padded%1]").arg(i) << padded_names[i];
    args << QStringLiteral("-map") << QStringLiteral("[voice]") << track_name;
    return args;
}

Spoken tts_segment(SpeechEngine& engine, const QString& text, const QString& out_path,
                   const QString& voice, QList<WordTiming>& words, bool may_hand_over) {
    const std::optional<SpeechError> failure = engine.synthesize(text, voice, out_path, words);
    if (!failure) return Spoken::Yes;
    // Without leave to hand over, an unreachable service is reported below like any other failure.
    if (may_hand_over && failure->unreachable) return Spoken::Unreachable;
    write_progress(QStringLiteral("ГРЕШКА при озвучаване: ") + failure->message);
    return Spoken::No;
}

JobVoice::JobVoice(std::vector<SpeechChoice> choices, std::function<void(const QString&)> say)
    : m_choices(std::move(choices)), m_say(std::move(say)) {}

std::optional<SpokenClip> JobVoice::speak(const QString& text, const QString& stem) {
    // Each round builds a fresh clip, because the suffix depends on the engine and timings from a
    // failed attempt must not mix with the next engine's. At least one choice is required, as
    // m_choices is indexed unchecked.
    while (true) {
        const SpeechChoice& choice = m_choices[m_current];
        SpokenClip clip{stem + QLatin1Char('.') + choice.engine->audio_suffix(), {}};
        const bool may_hand_over = !m_settled && m_current + 1 < m_choices.size();
        switch (
            tts_segment(*choice.engine, text, clip.path, choice.voice, clip.words, may_hand_over)) {
            case Spoken::Yes:
                // From here on the engine is fixed: if it becomes unreachable at a later line,
                // that line ends as No, with a message, rather than in another voice.
                m_settled = true;
                return clip;
            case Spoken::No:
                return std::nullopt;
            case Spoken::Unreachable:
                break;
        }
        // Stays in range, because Unreachable comes back only when may_hand_over was true, which
        // requires a further choice.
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

bool make_voice_track(const QStringList& clips, const QStringList& padded_names,
                      const QString& track_name, const QString& workdir) {
    return run(voice_track_args(clips, padded_names, track_name), workdir);
}

}  // namespace ad_pipeline

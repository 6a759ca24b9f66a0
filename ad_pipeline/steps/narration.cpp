/*
 * Turns a job's lines into audio through one speech engine and builds the ffmpeg runs that pad the
 * clips and join them into a track. JobVoice picks its engine lazily, on the first speak call, by
 * trying a line the cache lacks. That clip and the cached lines wait in memory until speak asks
 * for their index. The clips speak returns can then go to make_voice_track, which writes the
 * padded copies and the joined track together.
 */
#include "steps/narration.h"

#include "speech/speech_base.h"
#include "util/progress.h"
#include "util/settings.h"
#include "util/tools.h"

#include <QFile>

#include <algorithm>

namespace ad_pipeline {
namespace {

// The silent tail every spoken line gets.
QString tail_pad_filter() { return QStringLiteral("apad=pad_dur=") + fmt_num(TAIL_PAD); }

// `duration` seconds of silence in the voice track's own format.
QString silence_source(double duration) {
    // Without d= the source would never end, and neither would a run that reads it.
    return QStringLiteral("anullsrc=r=44100:cl=stereo:d=") + fmt_num(duration);
}

}  // namespace

// The filter's pad_dur bounds the tail; a bare apad would add silence forever.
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

// Needs at least one clip, and a padded name for each, since both lists are read by the same
// index.
QStringList voice_track_args(const QStringList& clips, const QStringList& padded_names,
                             const QString& track_name) {
    // The clips enter as inputs, so that no path ever reaches the filter graph. Each is padded and
    // turned into 44.1 kHz stereo once, by the same conversion as pad_audio's "-ar" and "-ac", then
    // split between its own file and the join.
    QStringList args{FFMPEG_BIN(), QStringLiteral("-y")};
    QString graph;
    QString parts;
    // Three clips give the join order [part0][gap0][part1][gap1][part2]. The split is needed
    // because a filter output can be consumed only once, and here both a file and the join want
    // it.
    for (qsizetype i = 0; i < clips.size(); ++i) {
        args << QStringLiteral("-i") << clips[i];
        graph += QStringLiteral(
                     "[%1:a]%2,aformat=sample_rates=44100:channel_layouts=stereo,"
                     "asplit=2[padded%1][part%1];")
                     .arg(QString::number(i), tail_pad_filter());
        if (i > 0) {
            graph += silence_source(GAP) + QStringLiteral("[gap%1];").arg(i - 1);
            parts += QStringLiteral("[gap%1]").arg(i - 1);
        }
        parts += QStringLiteral("[part%1]").arg(i);
    }
    // n counts clips and the gaps between them: 3 clips and 2 gaps make 2 * 3 - 1 = 5.
    graph += parts + QStringLiteral("concat=n=%1:v=0:a=1[voice]").arg(2 * clips.size() - 1);
    args << QStringLiteral("-filter_complex") << graph;
    // ffmpeg applies a -map to the next output name, so each must stand directly before its own
    // file.
    for (qsizetype i = 0; i < clips.size(); ++i)
        args << QStringLiteral("-map") << QStringLiteral("[padded%1]").arg(i) << padded_names[i];
    args << QStringLiteral("-map") << QStringLiteral("[voice]") << track_name;
    return args;
}

Spoken tts_segment(SpeechEngine& engine, const QString& text, const QString& out_path,
                   const QString& voice, QList<WordTiming>& words, bool may_hand_over) {
    const std::optional<SpeechError> failure = engine.synthesize(text, voice, out_path, words);
    if (!failure) return Spoken::Yes;
    // With no engine left to take over, an unreachable service falls through and is reported like
    // any other failure.
    if (may_hand_over && failure->unreachable) return Spoken::Unreachable;
    write_problem(QStringLiteral("ГРЕШКА при озвучаване: ") + failure->message);
    return Spoken::No;
}

// A cache that is not in use is stored as null, so later code tests only the pointer. The cache is
// not owned and must outlive this object; the choices must not be empty, as the first is indexed
// unchecked.
JobVoice::JobVoice(std::vector<SpeechChoice> choices, QList<VoiceLine> lines,
                   std::function<void(const QString&)> say, JobCache* cache)
    : m_choices(std::move(choices)),
      m_lines(std::move(lines)),
      m_say(std::move(say)),
      m_cache(cache && cache->used() ? cache : nullptr) {}

std::optional<KeptLine> JobVoice::take(qsizetype index) {
    if (!m_cache) return std::nullopt;
    const SpeechChoice& choice = m_choices[m_current];
    // The key covers engine, text and voice, so moving to another choice looks up different
    // entries.
    const QByteArray key = line_key(*choice.engine, m_lines[index].text, choice.voice);
    const std::optional<QByteArray> payload = m_cache->take(Shelf::Speech, key);
    std::optional<KeptLine> line = payload ? read_line_payload(*payload) : std::nullopt;
    // A line of another engine's format would not be this engine's sound.
    if (line && line->suffix != choice.engine->audio_suffix()) return std::nullopt;
    return line;
}

Spoken JobVoice::speak_now(qsizetype index, bool may_hand_over, SpokenClip& clip) {
    const SpeechChoice& choice = m_choices[m_current];
    const VoiceLine& line = m_lines[index];
    // Starting from an empty clip keeps word timings of an earlier attempt out, since the engine's
    // words are appended.
    clip = {line.stem + QLatin1Char('.') + choice.engine->audio_suffix(), {}};
    const Spoken spoken =
        tts_segment(*choice.engine, line.text, clip.path, choice.voice, clip.words, may_hand_over);
    // Keeping is a bonus: if the audio cannot be reopened, the line still counts as spoken.
    if (spoken == Spoken::Yes && m_cache) {
        QFile audio(clip.path);
        if (audio.open(QIODevice::ReadOnly))
            m_cache->keep(
                Shelf::Speech, line_key(*choice.engine, line.text, choice.voice),
                line_payload({choice.engine->audio_suffix(), audio.readAll(), clip.words}));
    }
    return spoken;
}

bool JobVoice::settle() {
    while (true) {
        // Kept lines belong to one choice, so they are read afresh after each move down the list.
        m_kept.clear();
        for (qsizetype i = 0; i < m_lines.size(); ++i) m_kept.push_back(take(i));
        const auto missing = std::find(m_kept.begin(), m_kept.end(), std::nullopt);
        // Nothing is missing, so the engine is settled without contacting its service.
        if (missing == m_kept.end()) break;
        const auto index = static_cast<qsizetype>(missing - m_kept.begin());
        SpokenClip clip;
        // The last choice may not hand over, so it never returns Unreachable and m_current stays
        // in range.
        const Spoken spoken = speak_now(index, m_current + 1 < m_choices.size(), clip);
        if (spoken == Spoken::No) {
            m_failed_line = index;
            return false;
        }
        if (spoken == Spoken::Yes) {
            m_ahead.emplace(index, std::move(clip));
            break;
        }
        ++m_current;
        m_say(m_choices[m_current].fallback_notice);
    }
    m_settled = true;
    const auto kept = std::count_if(m_kept.begin(), m_kept.end(),
                                    [](const std::optional<KeptLine>& line) { return line; });
    if (kept > 0)
        m_say(QStringLiteral("%1 от %2 реплики са взети от кеша.").arg(kept).arg(m_lines.size()));
    return true;
}

std::optional<SpokenClip> JobVoice::speak(qsizetype index) {
    // A failed settle leaves m_settled false, and the failed line it records may be a later one
    // than `index`.
    if (!m_settled && !settle()) return std::nullopt;
    if (m_ahead && m_ahead->first == index) return std::exchange(m_ahead, std::nullopt)->second;
    if (std::optional<KeptLine>& kept = m_kept[static_cast<std::size_t>(index)]) {
        SpokenClip clip{m_lines[index].stem + QLatin1Char('.') + kept->suffix, kept->words};
        const std::optional<SpeechError> error = write_audio_file(clip.path, kept->audio);
        // Frees the audio bytes once written; asking for this line again would go to the engine.
        kept.reset();
        if (!error) return clip;
        write_problem(QStringLiteral("ГРЕШКА при озвучаване: ") + error->message);
    } else {
        SpokenClip clip;
        // No handing over here: earlier lines may already carry this engine's voice.
        if (speak_now(index, false, clip) == Spoken::Yes) return clip;
    }
    m_failed_line = index;
    return std::nullopt;
}

bool pad_audio(const QString& in_path, const QString& out_path) {
    return run(pad_audio_args(in_path, out_path));
}

bool make_silence(double duration, const QString& out_path) {
    return run(make_silence_args(duration, out_path));
}

bool make_voice_track(const QStringList& clips, const QStringList& padded_names,
                      const QString& track_name, const QString& workdir) {
    // One run writes several files, three padded clips and the track making four, so all their
    // names are passed for checking.
    return run_writing(voice_track_args(clips, padded_names, track_name),
                       padded_names + QStringList{track_name}, workdir);
}

}  // namespace ad_pipeline

// The optional music under the voice: the bed of four soft sine chords, filtered, echoed and faded
// as a whole, or the shop's own music file, cut or looped to the advert and stepping back while
// the voice speaks.
#pragma once

#include "plan/timeline.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace ad_pipeline {

/// The chord progression (Hz): A minor, F major, C major, G major.
inline const QList<QList<double>> BG_CHORDS{
    {220.0, 261.63, 329.63},
    {174.61, 220.0, 261.63},
    {261.63, 329.63, 392.0},
    {196.0, 246.94, 293.66},
};

/// The ffmpeg argument vector of make_chord_wav (bare output name; runs in the job folder).
QStringList make_chord_wav_args(const QList<double>& freqs, double duration,
                                const QString& out_name);
/// Writes one chord of `freqs` lasting `duration` seconds to `out_path` (a full path inside
/// `workdir`, where the tool runs). False after run's report when ffmpeg fails.
bool make_chord_wav(const QList<double>& freqs, double duration, const QString& out_path,
                    const QString& workdir);

/// The bed's final filter for a voice track of `total_duration` seconds.
QString bg_music_filter(double total_duration);
/// Makes "music.wav" in `workdir`, `total_duration` seconds long, and returns that bare name;
/// nothing when any step failed (after run's report).
std::optional<QString> make_bg_music(double total_duration, const QString& workdir);

/// The whole bed for a voice track of `total_duration` seconds as one filter graph that needs no
/// input: every chord's tones made, mixed and faded, the chords joined and the bed's filter after
/// them, labelled [`out_label`]. The same sound as make_bg_music's within rounding: its steps
/// keep 16 bits between them, the graph keeps them as they are.
QString bg_music_graph(double total_duration, const QString& out_label);
/// The ffmpeg argument vector of make_bg_music_in_one_run (bare output name; runs in the job
/// folder).
QStringList bg_music_args(double total_duration, const QString& out_name);
/// Makes the bed "music.wav" in `workdir` as make_bg_music does, but in one run of bg_music_graph,
/// and returns that bare name; nothing when ffmpeg failed (after run's report).
std::optional<QString> make_bg_music_in_one_run(double total_duration, const QString& workdir);

/// The shop's own music goes in this much quieter (12 dB): a finished track is about as loud as
/// the voice.
inline constexpr double OWN_MUSIC_VOLUME = 0.25;
/// While a line is spoken the own music plays this much quieter again (12 dB) than in the pauses,
/// stepping back over DUCK_RAMP seconds before the line and returning over as many after it.
inline constexpr double DUCK_GAIN = 0.25;
inline constexpr double DUCK_RAMP = 0.2;

/// The gain over time (an expression of t, in seconds) that ducks music under the lines `spoken`.
QString duck_expression(const QList<SpokenSpan>& spoken);
/// The own music's filter for a voice track of `total_duration` seconds with the lines `spoken`:
/// its level, the bed's fades and the ducking, padded with silence where the file ends early.
QString own_music_filter(double total_duration, const QList<SpokenSpan>& spoken);
/// The ffmpeg argument vector of make_own_music: the first sound stream of `music_file` looped
/// and cut to `total_duration` (bare output name; runs in the job folder).
QStringList own_music_args(const QString& music_file, double total_duration,
                           const QList<SpokenSpan>& spoken, const QString& out_name);
/// Makes "music.wav" in `workdir` from the user's `music_file` as own_music_args says and returns
/// that bare name; nothing when ffmpeg failed (after run's report).
std::optional<QString> make_own_music(const QString& music_file, double total_duration,
                                      const QList<SpokenSpan>& spoken, const QString& workdir);

}  // namespace ad_pipeline

// The finished advert's loudness levelled for the platforms: the voice track and the music under it
// measured in one audio-only run, then one static gain and a peak limiter in the final run, so that
// the voice keeps its dynamics and nothing pumps.
#pragma once

#include "core/format.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace ad_pipeline {

/// The most the sound is raised: a voice track of near silence is not boosted into noise.
inline constexpr double MAX_LOUDNESS_GAIN_DB = 20.0;

/// The ffmpeg argument vector of measure_loudness: the voice track and the music (bare names, the
/// music none when empty) mixed as the final run mixes them, and measured; nothing is written.
/// With `levelling`, the sound is measured after that filter (loudness_filter's).
QStringList measure_loudness_args(const QString& voice_name, const QString& music_name,
                                  const QString& levelling = {});
/// The integrated loudness (LUFS) in the log of a measuring run; none when it has none.
std::optional<double> read_integrated_loudness(const QString& log);
/// The integrated loudness (LUFS) of the voice track `voice_name` with the music `music_name`
/// under it (bare names inside `workdir`, where the tool runs); none after a report when the run
/// fails.
std::optional<double> measure_loudness(const QString& voice_name, const QString& music_name,
                                       const QString& workdir, const QString& levelling = {});

/// The gain (dB) that brings sound of `measured` LUFS to `target`, at most MAX_LOUDNESS_GAIN_DB.
double loudness_gain(double measured, double target);
/// The gain (dB) of the final run for sound of `measured` LUFS and `target`: loudness_gain, then,
/// unless that is capped, corrected by what the sound measures through that gain and the limiter
/// (a voice with high peaks loses up to about a decibel in the limiter), in a second measuring run
/// of the voice track `voice_name` and the music `music_name` in `workdir`. None after a report
/// when that run fails.
std::optional<double> level_gain(double measured, double target, const QString& voice_name,
                                 const QString& music_name, const QString& workdir);
/// The final run's levelling: the gain `gain_db` and a limiter that keeps the true peak of the
/// encoded sound under -1.5 dBTP.
QString loudness_filter(double gain_db);

}  // namespace ad_pipeline

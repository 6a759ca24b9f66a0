// How fast the offline voice speaks: the reference advert's lines through eSpeak NG, in process.
#pragma once

#include "core/advert.h"

#include <QString>

#include <vector>

namespace lumerio::bench {

/// The offline voice's figures; times in milliseconds.
struct OfflineVoiceFigures {
    QString failure;              // the engine's message when a line failed, else empty
    double first_line_ms = 0.0;   // the first line, which also starts the library
    std::vector<double> line_ms;  // every later line, wall time
    std::vector<double> cpu_ms;   // the same lines, CPU time of the calling thread
    std::vector<double> audio_s;  // length of what each of them said, in seconds
};

/// Speaks every line of `advert` `rounds` times with the offline voice into WAV files in `dir`.
OfflineVoiceFigures measure_offline_voice(const ad_pipeline::Advert& advert, const QString& dir,
                                          int rounds);

}  // namespace lumerio::bench

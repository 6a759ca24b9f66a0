// How fast the offline voice speaks the reference advert's lines.
#pragma once

#include "bench.h"

namespace lumerio::bench {

// The offline voice's figures, at least three rounds of the advert's lines, after a blank line.
// Returns the exit status.
int measure_offline_voice_speed(Bench& bench);

}  // namespace lumerio::bench

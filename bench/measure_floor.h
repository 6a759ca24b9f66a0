// Both ways of rendering as users get them against x264 alone encoding the single pass's frames.
#pragma once

#include "bench.h"

namespace lumerio::bench {

// The renders as users get them against x264 alone, the stand-in voice answering at once. Returns
// the exit status.
int measure_floor(Bench& bench);

}  // namespace lumerio::bench

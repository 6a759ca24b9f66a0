// The ways of rendering the reference advert: step by step one step at a time, step by step side
// by side, and in a single pass.
#pragma once

#include "bench.h"

namespace lumerio::bench {

// The ways take turns, so that a change in the machine's load meets them alike. The single pass
// runs one step at a time, so that its steps' figures are its own. Returns the exit status.
int measure_ways(Bench& bench);

}  // namespace lumerio::bench

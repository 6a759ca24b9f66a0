// A render with a cache against the same advert with one photo replaced.
#pragma once

#include "bench.h"

namespace lumerio::bench {

// Each round with a cache of its own, empty for the first render, then the advert with one photo
// replaced. Returns the exit status.
int measure_second_renders(Bench& bench);

}  // namespace lumerio::bench

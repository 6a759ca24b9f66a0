// The reference advert with each sound: levelled, and with music from a file ducked under the
// voice.
#pragma once

#include "bench.h"

namespace lumerio::bench {

// The sounds take turns as the formats do: the levelling's two measuring runs, and the shop's
// music decoded, cut, faded and ducked under every line instead of the bed. Returns the exit
// status.
int measure_sounds(Bench& bench);

}  // namespace lumerio::bench

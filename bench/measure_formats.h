// The reference advert in every format.
#pragma once

#include "bench.h"

namespace lumerio::bench {

// The formats take turns as the ways do, each made the program's default way. Returns the exit
// status.
int measure_formats(Bench& bench);

}  // namespace lumerio::bench

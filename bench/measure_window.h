// How the window bears a job, and its preview changes of the hook.
#pragma once

#include "bench.h"

namespace lumerio::bench {

// The window bearing a job, and its preview.
void measure_window_and_preview(const Bench& bench);

}  // namespace lumerio::bench

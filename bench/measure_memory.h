// The largest tool of each way for camera-sized photos, each render in a fresh copy of this
// program.
#pragma once

#include "bench.h"
#include "render/render_options.h"

#include <QStringList>

namespace lumerio::bench {

// Renders the reference advert once with `photos` and prints its largest tool in a line that
// measure_largest_tool reads.
int report_largest_tool(const QStringList& photos, const ad_pipeline::RenderOptions& options);

// The largest tool of each way for three and for five camera-sized photos. Returns the exit status.
int measure_memory(const Bench& bench);

}  // namespace lumerio::bench

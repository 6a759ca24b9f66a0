// lumerio-render --batch: one advert for each line of a file.
#pragma once

#include "render/render.h"

#include <QString>

namespace lumerio {

/// Renders one advert per line of the batch file `path`, one after another, and tells each one's
/// outcome with its line number and at the end how many were made, each with `options` in its own
/// format. Returns the exit status.
int render_batch(const QString& path, const ad_pipeline::RenderOptions& options);

}  // namespace lumerio

// The step-by-step way of rendering: every line padded and measured on its own, every photo's
// composite and zooming slide clip made and joined, then one more encode that burns in the
// captions and mixes the sound.
#pragma once

#include "render/render_steps.h"

namespace ad_pipeline {

const RenderWay& step_by_step_way();

}  // namespace ad_pipeline

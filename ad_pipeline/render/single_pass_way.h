// The single pass: the voice track made in one run once every line is spoken, every photo's
// composite in one run, and one final run that zooms the composites as the slides, burns in the
// captions, mixes the sound and encodes: every frame encoded once.
#pragma once

#include "render/render_steps.h"

namespace ad_pipeline {

const RenderWay& single_pass_way();

}  // namespace ad_pipeline

// The picture steps with the cache: a photo's composite and a composite's slide clip are taken from
// it when one was kept for the same input, made by the same steps of the same FFmpeg; what is made
// anew is kept.
#pragma once

#include "util/cache.h"
#include "util/tools.h"

#include <QSize>
#include <QString>

namespace ad_pipeline {

/// make_composite of `image_path` into `out_png` for a frame of size `frame`, or the composite kept
/// for a photo of the same content (its bytes, whatever its name or time) with the same arguments,
/// which hold the frame size and the whole graph: a composite made for another format's frame is
/// never taken.
bool make_composite_kept(QSize frame, const QString& image_path, const QString& out_png,
                         JobCache& cache);

/// make_slide_clip, or the clip kept for a composite of the same content with the same frame size,
/// length and encoding; a clip taken from the cache tells `on_fraction` it is whole.
bool make_slide_clip_kept(QSize frame, const QString& composite_png, double duration,
                          const QString& out_mp4, const QString& workdir, JobCache& cache,
                          const FractionFn& on_fraction = {});

}  // namespace ad_pipeline

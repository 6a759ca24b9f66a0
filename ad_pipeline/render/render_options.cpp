/*
 * Takes the default encode limit from Qt's thread count, at least 1.
 */
#include "render/render_options.h"

#include <QThread>

#include <algorithm>

namespace ad_pipeline {

int default_max_encodes() { return std::max(QThread::idealThreadCount(), 1); }

}  // namespace ad_pipeline

// The engine's one entry: renders a whole advert.
#pragma once

#include "core/advert.h"
#include "render/render_options.h"

#include <QString>

namespace ad_pipeline {

/// Renders `advert` in options.format into `out_path`, working in the job folder
/// job_folder(options.work_key) (created unless it exists, as reserve_work_key leaves it), and
/// tells its lines and, step by step, its progress to options.observer; lines with no one to
/// take them go to standard output. Steps that
/// do not need each other run side by side, up to options.max_encodes at a time; their lines and
/// reports come in the order of a job run step after step. Lines and pictures kept in
/// options.cache by earlier jobs are taken instead of made. True when the video stands at
/// `out_path`; false after a message when the disks have no room for the job (checked before
/// anything is made), when its voice is longer than MAX_ADVERT_SECONDS (before its slides are
/// made) or when a step failed, once the other running steps have been stopped. Throws
/// std::runtime_error when a tool cannot be started or a file cannot be written or moved; when only
/// the finished video cannot be moved into place, the message says where it is.
bool render_ad(const Advert& advert, const QString& out_path, const RenderOptions& options);

}  // namespace ad_pipeline

// The engine's entry: renders a whole advert; and what the front ends need around a job: its key,
// the checks of the user's files the engine alone can make, the preview before it and the first
// frame after it.
#pragma once

#include "core/advert.h"
#include "render/job_folder.h"
#include "render/render_options.h"
#include "steps/preview.h"

#include <QString>

#include <optional>

namespace ad_pipeline {

/// Renders `advert` in options.format into `out_path`, working in the job folder
/// job_folder(options.work_key) (created unless it exists, as reserve_work_key leaves it; removed
/// once the video is delivered unless options.keep_work, or when the job is refused before it
/// began and the folder is still empty; kept after a failure), and
/// tells its lines and, step by step, its progress to options.observer; lines with no one to
/// take them go to standard output.
/// Steps that do not need each other run side by side, up to options.max_encodes at a time; their
/// lines and reports come in the order of a job run step after step. Lines and pictures kept in
/// options.cache by earlier jobs are taken instead of made. True when the video stands at
/// `out_path`; false after a message when the disks have no room for the job (checked before
/// anything is made), when its voice is longer than MAX_ADVERT_SECONDS (before its slides are
/// made) or when a step failed, once the other running steps have been stopped. Throws
/// std::runtime_error when a tool cannot be started or a file cannot be written or moved; when only
/// the finished video cannot be moved into place, the message says where it is.
bool render_ad(const Advert& advert, const QString& out_path, const RenderOptions& options);

/// Why the music file `path` cannot go under an advert, as a whole sentence for the user naming
/// the file: it is missing, empty, not a file FFmpeg reads, or holds no sound. None when it can.
/// Throws std::runtime_error when ffprobe cannot be started.
std::optional<QString> music_file_problem(const QString& path);

/// Writes the first frame of `video`, FIRST_FRAME_WIDTH pixels wide, as the PNG `out_png` (written
/// by its bare name in its own folder). False after run's report when ffmpeg fails.
bool save_first_frame(const QString& video, const QString& out_png);

}  // namespace ad_pipeline

// The window's work on threads of its own: the job, and the preview of the form.
#pragma once

#include "common/job_input.h"
#include "render/render.h"
#include "window/job_handoff.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace lumerio {

/// A function with render_ad's parameters: the advert, the output path and the options.
using RenderFn = std::function<bool(const ad_pipeline::Advert&, const QString&,
                                    const ad_pipeline::RenderOptions&)>;

/// A function with make_preview's parameters: what the preview shows and the PNG to write.
using PreviewFn = std::function<bool(const ad_pipeline::PreviewInput&, const QString& out_png)>;

/// How a job ended, for the window.
struct JobOutcome {
    bool ok = false;
    Job job;
    QString spoken_voice;  // the identifier of the voice that spoke the job
    QImage first_frame;    // the finished video's; null when there is none or it cannot be taken
    // The job's photos that were gone when it started, which the engine leaves out.
    QStringList missing_photos;
};

/// Runs `job` with `render` on a thread of its own, the job's lines (its observer's) carried into
/// `queue` and its progress into `progress`, then hands its outcome (with the photos missing as it
/// started) to
/// `done` on the application's thread, unless `window` is gone by then. Whatever the engine raises
/// ends the job as a failure with its message in the log. The thread keeps its own copies and only
/// a weak reference to `window`, so nothing it uses goes away under it; it is detached because the
/// program must not wait for it on closing.
void start_job_thread(RenderFn render, Job job, std::shared_ptr<LogQueue> queue,
                      std::shared_ptr<ProgressSlot> progress, QObject* window,
                      std::function<void(const JobOutcome&)> done);

/// A preview, or why there is none in words for the user.
struct PreviewResult {
    QImage frame;
    QString failure;
};

/// Makes the preview of `input` with `preview` in a folder of its own on a thread of its own, then
/// hands it to `done` on the application's thread, unless `window` is gone by then. The lines a
/// preview writes are no job's and are dropped.
void start_preview_thread(PreviewFn preview, ad_pipeline::PreviewInput input, QObject* window,
                          std::function<void(const PreviewResult&)> done);

}  // namespace lumerio

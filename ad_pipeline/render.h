// The engine's one entry: renders a whole advert.
#pragma once

#include "settings.h"

#include <QString>
#include <QStringList>

namespace ad_pipeline {

/// Renders an advert from its texts and photos into `out_path`, working in the job folder
/// WORK_ROOT/"_work_<work_key>", and reports its progress on standard output and, step by step,
/// through report_progress. True when the video stands at `out_path`; false after a message when a
/// step failed. Throws std::runtime_error when a tool cannot be started or a file cannot be written
/// or moved.
bool render_ad(const QString& work_key, const QString& hook, const QStringList& bullets,
               const QString& cta_spoken, const QString& cta_display, const QStringList& images,
               const QString& out_path, const QString& voice = QString::fromLatin1(DEFAULT_VOICE),
               bool music = false, bool publish_ready = true);

}  // namespace ad_pipeline

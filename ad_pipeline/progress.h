// The engine's one reporting channel: whole lines on standard output.
#pragma once

#include <QString>

namespace ad_pipeline {

/// Writes `line` and a line break to standard output as one write, then flushes, so that whoever
/// captures the stream receives every line whole and in order.
void write_progress(const QString& line);

}  // namespace ad_pipeline

/*
 * Joins text and line break before taking a process-wide lock, so lines from concurrent threads
 * cannot mix mid-line.
 */
#include "progress.h"

#include <iostream>
#include <mutex>
#include <string>

namespace ad_pipeline {

void write_progress(const QString& line) {
    static std::mutex mutex;
    const std::string text = line.toStdString() + '\n';
    const std::lock_guard lock(mutex);
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.flush();
}

}  // namespace ad_pipeline

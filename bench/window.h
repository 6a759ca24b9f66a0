// How the real window bears a job: its main thread's timer ticks, how soon the engine's lines
// reach the log pane and how often the progress bar moves.
#pragma once

#include "core/advert.h"
#include "speech/speech_engines.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace lumerio::bench {

/// The longest wait between two timer ticks, and what the main thread did meanwhile.
struct Stall {
    double gap_ms = 0.0;
    double at_seconds = 0.0;  // when it ended, from the press of the button
    double cpu_ms = 0.0;      // the main thread's CPU time within the gap
    double queued_ms = 0.0;   // time it was ready to run but waited for a processor
};

/// What one job in the window showed; gaps and delays in milliseconds.
struct WindowFigures {
    QString failure;  // the error the window showed, empty when the job succeeded
    double wall_seconds = 0.0;
    std::vector<double> tick_gaps;   // between consecutive ticks of a 10 ms timer
    Stall stall;                     // the largest of them
    std::vector<double> log_delays;  // from an engine line's write to its text in the pane
    // Between moves of the bar's fill while one encode (a slide or the final run) ran, counted from
    // the encode's start.
    std::vector<double> encode_moves;
    double bar_still_ms = 0.0;  // the longest the bar showed the same fill and text
};

/// Runs one job of `advert` through the window (App with the real engine, whose voices are reached
/// as `speech` says, and dialogs that never block) and measures it. Needs a QApplication.
WindowFigures measure_window(const ad_pipeline::Advert& advert,
                             const ad_pipeline::SpeechSettings& speech);

/// How the window's preview bears changes of the hook: from each change to its new frame on screen,
/// and the gaps between the ticks of a 10 ms timer on the main thread meanwhile; in milliseconds.
struct PreviewFigures {
    QString failure;  // empty when every change showed its frame
    std::vector<double> latencies;
    std::vector<double> tick_gaps;
};

/// Opens the window with the real engine's preview of `photo`, changes the hook `changes` times,
/// each once the last change's frame is shown, and measures it. Needs a QApplication.
PreviewFigures measure_preview(const QString& photo, int changes);

}  // namespace lumerio::bench

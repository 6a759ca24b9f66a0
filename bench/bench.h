// What the measurements share: the command line's choices, the state they are run with, and how
// they print and fail.
#pragma once

#include "render/render_options.h"
#include "speech_standin.h"
#include "support/test_support.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <variant>

class QApplication;

namespace lumerio::bench {

// The tests' median: of a measurement's rounds, or of its samples.
using test_support::median;

// What the command line asks for.
struct BenchArgs {
    int rounds = 3;
    int speech_delay_ms = 600;
    bool window = true;
    bool formats = true;
    bool sound = true;
    bool memory = true;
    bool second_render = true;
    bool floor = true;
    std::optional<QString> largest_tool;  // the way to render once for its largest tool
    QStringList photos;                   // for the largest tool
};

// The arguments `app` was started with, or why they cannot be taken.
std::variant<BenchArgs, QString> parse_args(const QApplication& app);

// The largest child seen so far and what it was.
struct LargestChild {
    long kib = 0;
    QString what;
};

// What every measurement shares: the reference advert's photos in the temporary base folder, the
// options that reach the stand-in voice, and the largest child seen so far.
struct Bench {
    Bench(const BenchArgs& args, QString base, speech_standin::SpeechStandIn& voice)
        : args(args), base(std::move(base)), voice(voice) {}

    const BenchArgs& args;
    QString base;
    QStringList photos;
    QString other_photo;
    ad_pipeline::RenderOptions options;
    speech_standin::SpeechStandIn& voice;
    speech_standin::Knobs knobs;
    LargestChild largest;

    QString in_base(const QString& name) const { return QDir(base).filePath(name); }
};

// Writes `text` and a new line to the standard output at once.
void print(const QString& text);

// Writes `message` after the program's name to the standard error. Returns the exit status, 1.
int fail(const QString& message);

// The machine's load when the benchmark starts, as a hint of how noisy the figures are.
QString load_average();

}  // namespace lumerio::bench

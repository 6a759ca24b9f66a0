// One render of the reference advert as a measurement's round sees it, and the tables of rounds
// that several measurements print.
#pragma once

#include "bench.h"
#include "render/render_options.h"
#include "steps.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace lumerio::bench {

struct Round {
    bool ok = false;
    QString log;  // the engine's progress output, shown when the round failed
    QList<Step> steps;
    double total = 0.0;
    double engine_cpu = 0.0;  // of the whole process, every engine thread and the stand-in
    double children_wall = 0.0;
    double children_cpu = 0.0;
    double speech = 0.0;
    double video = 0.0;
    long self_peak_kib = 0;
    long children_peak_kib = 0;
    QString kept_job;       // the job folder with the video as "video.mp4", when kept
    QStringList last_tool;  // the last tool's arguments
};

// What plays under the voice and how loud the advert is made; by default the reference advert's
// own (the synthesised bed, the sound as mixed).
struct Sound {
    QString name;  // empty for the reference advert's own
    QString music_file;
    std::optional<double> loudness;
};

// Renders the reference advert with `photos` as `options` say, telling the largest tool so far;
// when `keep` is given, the job folder is kept there with the video in it, and the round tells
// where.
Round render_round(int number, const QStringList& photos, ad_pipeline::RenderOptions options,
                   LargestChild& largest, const QString& keep = {}, const Sound& sound = {});

// A way's figures: with one step at a time every step's own, else only the whole render's.
void print_rounds(const QString& title, const QList<Round>& rounds, bool tools_overlap);

// The wall and CPU time (tools and engine process) of `ways` against `base`, as medians.
void print_comparison(const QString& title, const QList<Round>& ways, const QList<Round>& base);

// The median wall time of `rounds`, and their median CPU time (tools and engine process).
std::pair<double, double> wall_and_cpu_medians(const QList<Round>& rounds);

}  // namespace lumerio::bench

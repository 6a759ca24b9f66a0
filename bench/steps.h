// Where a render's time goes: the tools it ran, told apart by their arguments, and the engine's
// own stretches between them.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace lumerio::bench {

/// What a tool run does for the advert.
enum class Kind {
    Pad,
    Probe,
    Silence,
    Join,
    Composite,
    Slide,
    Chord,
    MusicFilter,
    Final,
    VoiceTrack,  // a single pass's voice track in one run
    Composites,  // a single pass's composites in one run
    MusicBed,    // a single pass's music bed in one run
    SinglePass,
    Unknown
};

/// The kind of a tool run by its argument vector (the command first).
Kind classify(const QStringList& cmd);

/// The kind's row name in the tables, e.g. "slide clip".
QString kind_name(Kind kind);

/// One finished tool run of a render; times in seconds from the render's start.
struct Child {
    Kind kind = Kind::Unknown;
    double started = 0.0;
    double finished = 0.0;
    double cpu = 0.0;         // the tool's own user + system time
    double engine_cpu = 0.0;  // the engine thread's CPU time since the start, when it saw the end
};

/// One row of a table: a kind of step, how often it ran and its summed wall and CPU seconds.
struct Step {
    QString name;
    int count = 0;
    double wall = 0.0;
    double cpu = 0.0;
};

/// The steps of a render that took `total` seconds and `engine_cpu` seconds of the engine thread's
/// CPU, from its tool runs in order: one row per speech line, then one per kind of tool, the
/// caption script and the engine's remaining stretches, in table order.
QList<Step> attribute(const QList<Child>& children, double total, double engine_cpu);

}  // namespace lumerio::bench

#include "steps.h"

#include <QFileInfo>
#include <QMap>

namespace lumerio::bench {
namespace {

const QString CAPTIONS = QStringLiteral("caption script");
const QString BETWEEN = QStringLiteral("engine, between tools");

QString speech_line(int number) { return QStringLiteral("speech line %1").arg(number); }

bool has_part(const QStringList& cmd, const QString& part) {
    for (const QString& arg : cmd)
        if (arg.contains(part)) return true;
    return false;
}

}  // namespace

Kind classify(const QStringList& cmd) {
    if (cmd.isEmpty()) return Kind::Unknown;
    if (QFileInfo(cmd.first()).baseName() == QStringLiteral("ffprobe")) return Kind::Probe;
    const qsizetype format = cmd.indexOf(QStringLiteral("-f"));
    if (format >= 0 && cmd.value(format + 1) == QStringLiteral("concat")) return Kind::Join;
    // A single pass's runs each do in one graph what a step does for one piece, joining the
    // pieces, so the join is asked for with each step's own filter first; the single pass's last
    // run reads raw composites. The final run mixes music in with a filter graph of its own, so
    // the subtitle filter is asked for last.
    const bool joins = has_part(cmd, QStringLiteral("concat=n="));
    if (cmd.contains(QStringLiteral("rawvideo")) && has_part(cmd, QStringLiteral("zoompan")))
        return Kind::SinglePass;
    const QList<QPair<QString, QPair<Kind, Kind>>> marks{
        {QStringLiteral("apad="), {Kind::VoiceTrack, Kind::Pad}},
        {QStringLiteral("anullsrc"), {Kind::VoiceTrack, Kind::Silence}},
        {QStringLiteral("split=2"), {Kind::Composites, Kind::Composite}},
        {QStringLiteral("zoompan"), {Kind::Slide, Kind::Slide}},
        {QStringLiteral("sine="), {Kind::MusicBed, Kind::Chord}},
        {QStringLiteral("lowpass"), {Kind::MusicBed, Kind::MusicFilter}},
        {QStringLiteral("ass="), {Kind::Final, Kind::Final}},
    };
    for (const auto& [mark, kinds] : marks)
        if (has_part(cmd, mark)) return joins ? kinds.first : kinds.second;
    return Kind::Unknown;
}

QString kind_name(Kind kind) {
    switch (kind) {
        case Kind::Pad:
            return QStringLiteral("pad");
        case Kind::Probe:
            return QStringLiteral("probe");
        case Kind::Silence:
            return QStringLiteral("silence");
        case Kind::Join:
            return QStringLiteral("joins");
        case Kind::Composite:
            return QStringLiteral("composite");
        case Kind::Slide:
            return QStringLiteral("slide clip");
        case Kind::Chord:
            return QStringLiteral("chords");
        case Kind::MusicFilter:
            return QStringLiteral("music filter");
        case Kind::Final:
            return QStringLiteral("final run");
        case Kind::VoiceTrack:
            return QStringLiteral("voice track (1 run)");
        case Kind::Composites:
            return QStringLiteral("composites (1 run)");
        case Kind::MusicBed:
            return QStringLiteral("music bed (1 run)");
        case Kind::SinglePass:
            return QStringLiteral("single pass");
        case Kind::Unknown:
            break;
    }
    return QStringLiteral("unknown tool");
}

// The engine's stretches between tools are named by what comes next. The engine works strictly in
// sequence, so the stretch before line i's padding is line i's speech (the exchange with the
// voice service and writing the MP3), and the stretch between the video join and the next tool is
// writing the caption script. Every other stretch (folders, planning, join lists, moving the video)
// is "engine, between tools". The engine thread's CPU is sampled when a tool's end is seen, so a
// stretch's CPU also holds starting and waiting for the tool after it; both are the engine's own
// cost.
QList<Step> attribute(const QList<Child>& children, double total, double engine_cpu) {
    QMap<QString, Step> rows;
    const auto add = [&rows](const QString& name, double wall, double cpu) {
        Step& row = rows[name];
        row.name = name;
        ++row.count;
        row.wall += wall;
        row.cpu += cpu;
    };
    double last_end = 0.0;
    double last_cpu = 0.0;
    int lines = 0;
    Kind previous = Kind::Unknown;
    bool video_joined = false;
    for (const Child& child : children) {
        QString stretch = BETWEEN;
        if (child.kind == Kind::Pad)
            stretch = speech_line(++lines);
        else if (video_joined)
            stretch = CAPTIONS;
        add(stretch, child.started - last_end, child.engine_cpu - last_cpu);
        add(kind_name(child.kind), child.finished - child.started, child.cpu);
        video_joined = child.kind == Kind::Join && previous == Kind::Slide;
        previous = child.kind;
        last_end = child.finished;
        last_cpu = child.engine_cpu;
    }
    add(BETWEEN, total - last_end, engine_cpu - last_cpu);

    QStringList order;
    for (int line = 1; line <= lines; ++line) order << speech_line(line);
    for (const Kind kind :
         {Kind::Pad, Kind::Probe, Kind::Silence, Kind::Join, Kind::Composite, Kind::Slide})
        order << kind_name(kind);
    order << CAPTIONS;
    for (const Kind kind : {Kind::Chord, Kind::MusicFilter, Kind::Final, Kind::VoiceTrack,
                            Kind::Composites, Kind::MusicBed, Kind::SinglePass})
        order << kind_name(kind);
    order << BETWEEN << kind_name(Kind::Unknown);
    QList<Step> steps;
    for (const QString& name : order)
        if (rows.contains(name)) steps << rows.value(name);
    return steps;
}

}  // namespace lumerio::bench

// lumerio-speech-standin: the local stand-in voice services, for trying the program without
// internet.
#include "speech/speech_protocol.h"
#include "speech_standin.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <iostream>

using ad_pipeline::SPEECH_PROFILES;

// Turns the options into knobs, then serves until the process is ended. A wrong name leaves with 2
// before the port is opened, a port that cannot be opened with 1.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Local stand-in for the online voice services. Point the program at it with the printed "
        "LUMERIO_SPEECH_URL, or LUMERIO_AZURE_SPEECH_URL and a key.");
    parser.addHelpOption();
    // With 0 the system picks a free port; the printed URLs carry the real one.
    const QCommandLineOption port({"p", "port"}, "Loopback port (default: any free one).", "port",
                                  "0");
    const QCommandLineOption offset("clock-offset", "Seconds the stand-in's clock runs ahead.",
                                    "seconds", "0");
    const QCommandLineOption refuse("refuse", "Profiles refused with 403, e.g. A or A,B,C.",
                                    "profiles");
    const QCommandLineOption fault(
        "fault", "Misbehaviour: " + speech_standin::fault_names().join(", ") + ".", "name", "none");
    const QCommandLineOption times(
        "fault-times", "Connections that misbehave before it behaves (-1: all).", "count", "-1");
    const QCommandLineOption azure_key(
        "azure-key", "The only key the key-based service accepts (default: any).", "key");
    const QCommandLineOption delay(
        "delay", "Milliseconds before each answer starts, as the real service takes (about 600).",
        "ms", "0");
    parser.addOptions({port, offset, refuse, fault, times, azure_key, delay});
    parser.process(app);

    speech_standin::Knobs knobs;
    knobs.clock_offset_s = parser.value(offset).toLongLong();
    // Without the option the value is empty, and skipping empty parts makes that an empty list, so
    // no profile is refused.
    knobs.refused_profiles = parser.value(refuse).split(',', Qt::SkipEmptyParts);
    // A mistyped name would otherwise match no profile and quietly refuse nothing.
    for (const QString& name : knobs.refused_profiles) {
        if (std::none_of(SPEECH_PROFILES.begin(), SPEECH_PROFILES.end(),
                         [&](const auto& profile) { return name == profile.name; })) {
            std::cerr << "unknown profile " << name.toStdString() << '\n';
            return 2;
        }
    }
    knobs.fault_times = parser.value(times).toInt();
    knobs.answer_delay_ms = parser.value(delay).toInt();
    const auto chosen = speech_standin::fault_from_name(parser.value(fault));
    if (!chosen) {
        std::cerr << "unknown fault " << parser.value(fault).toStdString() << '\n';
        return 2;
    }
    knobs.fault = *chosen;
    knobs.azure_key = parser.value(azure_key);

    speech_standin::SpeechStandIn server;
    // Set before the start, so that the first connection already meets them.
    server.set_knobs(knobs);
    if (!server.start(static_cast<quint16>(parser.value(port).toUInt()))) {
        std::cerr << "cannot listen on port " << parser.value(port).toStdString() << '\n';
        return 1;
    }
    // std::endl flushes, which matters when the output is a pipe: exec does not return while
    // serving, and a script waiting for these lines would not get them.
    std::cout << "LUMERIO_SPEECH_URL=" << server.url().toStdString() << '\n'
              << "LUMERIO_AZURE_SPEECH_URL=" << server.azure_url().toStdString() << std::endl;
    // The server runs on a thread of its own; this loop just keeps the process alive.
    return app.exec();
}

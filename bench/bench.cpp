/*
 * Gives the benchmark its text output, its load reading and its command line. Results go to stdout
 * and failures to stderr, so the two can be separated. parse_args turns the options into a
 * BenchArgs, or returns a message instead when a number is unusable, leaving it to the caller to
 * report it.
 */
#include "bench.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QIODevice>

#include <cstdio>

namespace lumerio::bench {

void print(const QString& text) {
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    // Flushed after each line, because stdout is buffered in blocks when it goes to a pipe or a
    // file and the lines would otherwise appear late.
    std::fflush(stdout);
}

// Keeps the first three fields, the averages over 1, 5 and 15 minutes: "0.52 0.58 0.59 1/467 1234"
// gives "0.52 0.58 0.59". Where the file cannot be opened, as on a system without /proc, the
// answer is "unknown".
QString load_average() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("unknown");
    return QString::fromLatin1(file.readLine()).section(QLatin1Char(' '), 0, 2);
}

// Returns 1, so that a caller can report and take its exit code in one statement.
int fail(const QString& message) {
    std::fputs(
        (QStringLiteral("lumerio-bench: ") + message + QLatin1Char('\n')).toUtf8().constData(),
        stderr);
    return 1;
}

// The variant holds the arguments on success and the text of the problem otherwise, so the caller
// must look at which one it got.
std::variant<BenchArgs, QString> parse_args(const QApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Renders the reference advert against the local stand-in voice and prints "
                       "where the time and memory go, then measures the window during a job."));
    parser.addHelpOption();
    const QCommandLineOption rounds_option(
        QStringLiteral("rounds"),
        QStringLiteral("Engine rounds (default 3; 0: only the largest tools and the window)."),
        QStringLiteral("N"), QStringLiteral("3"));
    const QCommandLineOption no_window(QStringLiteral("no-window"),
                                       QStringLiteral("Skip the window measurement."));
    const QCommandLineOption no_formats(
        QStringLiteral("no-formats"),
        QStringLiteral("Skip the reference advert in each format (as many rounds as --rounds)."));
    const QCommandLineOption no_memory(
        QStringLiteral("no-memory"),
        QStringLiteral("Skip the largest tool of each way for three and five camera photos."));
    const QCommandLineOption no_floor(
        QStringLiteral("no-floor"),
        QStringLiteral("Skip the renders with the stand-in voice answering at once against x264 "
                       "alone encoding the same frames."));
    const QCommandLineOption largest_tool(
        QStringLiteral("largest-tool"),
        QStringLiteral("Only render once with the --photo files, step-by-step or single-pass, and "
                       "print the largest tool (the benchmark runs itself so)."),
        QStringLiteral("WAY"));
    const QCommandLineOption speech_delay(
        QStringLiteral("speech-delay"),
        QStringLiteral("Milliseconds the stand-in voice takes before each answer (default 600, "
                       "about what the online service takes)."),
        QStringLiteral("MS"), QStringLiteral("600"));
    const QCommandLineOption no_second_render(
        QStringLiteral("no-second-render"),
        QStringLiteral("Skip the second render of the advert with one photo replaced."));
    const QCommandLineOption no_sound(
        QStringLiteral("no-sound"),
        QStringLiteral("Skip the reference advert levelled and with music from a file (as many "
                       "rounds as --rounds)."));
    const QCommandLineOption photo_option(QStringLiteral("photo"),
                                          QStringLiteral("A photo for --largest-tool."),
                                          QStringLiteral("PATH"));
    parser.addOptions({rounds_option, no_window, no_formats, no_sound, no_memory, no_second_render,
                       no_floor, largest_tool, speech_delay, photo_option});
    // Does not return for --help or an unknown option: Qt prints the text and ends the program.
    // Only the values are left to check below.
    parser.process(app);
    BenchArgs args;
    bool valid = false;
    // toInt clears `valid` for text such as "two" and for numbers too large for an int; "-1"
    // converts and is caught by the sign check. 0 passes. The default "3" takes the same path when
    // the option is absent.
    args.rounds = parser.value(rounds_option).toInt(&valid);
    if (!valid || args.rounds < 0) return QStringLiteral("--rounds needs a whole number >= 0");
    args.speech_delay_ms = parser.value(speech_delay).toInt(&valid);
    if (!valid || args.speech_delay_ms < 0)
        return QStringLiteral("--speech-delay needs a whole number >= 0");
    // The switches are named for what they skip, so each is inverted: with --no-window given,
    // args.window is false, and without it true.
    args.window = !parser.isSet(no_window);
    args.formats = !parser.isSet(no_formats);
    args.sound = !parser.isSet(no_sound);
    args.memory = !parser.isSet(no_memory);
    args.second_render = !parser.isSet(no_second_render);
    args.floor = !parser.isSet(no_floor);
    // Set only when the option is given, so its absence leaves the member's default. The way's
    // name is not checked here.
    if (parser.isSet(largest_tool)) args.largest_tool = parser.value(largest_tool);
    // values() collects every --photo in the order given, so the option may be repeated; without
    // one the list is empty.
    args.photos = parser.values(photo_option);
    return args;
}

}  // namespace lumerio::bench

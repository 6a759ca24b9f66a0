// Closing the window in the middle of a job, with the real engine, ffmpeg and a stand-in voice
// service: the program ends at once, takes its ffmpeg child with it, drops its connection, and
// leaves the job folder with what was made so far.
#include "support/standin_job.h"
#include "support/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

const QString SILENT_TEXT = QStringLiteral("Първо предимство");

struct Phase {
    const char* name;
    // The phase has begun when an ffmpeg run that writes this file starts; none: the request for
    // SILENT_TEXT, which the voice service never answers, has arrived.
    const char* ffmpeg_output;
    QStringList kept;      // made before the phase
    QStringList not_made;  // made after the phase, had the program waited for the job
};

const Phase PHASES[] = {
    // The first line is padded, and the pauses made, while the second is spoken: the close may cut
    // them off.
    {"speech", nullptr, {"seg_0_raw.mp3"}, {"seg_1.wav", "voice.wav"}},
    // The voice track, caption script and music are made beside the slides.
    {"slide encode", "slide_0.mp4", {"seg_0_raw.mp3", "comp_0.png"}, {"base.mp4"}},
    {"final encode",
     "final.mp4",
     {"voice.wav", "comp_0.png", "slide_0.mp4", "base.mp4", "captions.ass"},
     {}},
};

// Processes whose command line mentions `text`.
int processes_mentioning(const QString& text) {
    int count = 0;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        if (pid.toInt() <= 0) continue;
        QFile cmdline("/proc/" + pid + "/cmdline");
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(text.toUtf8())) ++count;
    }
    return count;
}

// What "at once" allows on a busy machine: far less than the job would still take (the run the
// window is closed in reads its input at a tenth of its speed, the silent line waits for the
// service for half a minute).
constexpr std::chrono::seconds AT_ONCE(10);

// Waits up to AT_ONCE for `done`; how long it took, or nullopt when it never came.
template <typename F>
std::optional<milliseconds> wait_for(F&& done) {
    const auto start = steady_clock::now();
    while (!done()) {
        if (steady_clock::now() - start > AT_ONCE) return std::nullopt;
        QThread::msleep(5);
    }
    return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
}

}  // namespace

TEST(window_close, closing_mid_job_ends_the_program_and_keeps_the_job_folder) {
    standin_job::StandInVoice server;
    ASSERT_TRUE(server.started());
    QTemporaryDir photos;
    const QString photo = photos.filePath("снимка с интервал.jpg");
    standin_job::make_photo(photo, {1200, 900});
    const QString real_ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    ASSERT_FALSE(real_ffmpeg.isEmpty());

    for (const Phase& phase : PHASES) {
        SCOPED_TRACE(phase.name);
        speech_standin::Knobs knobs;
        if (!phase.ffmpeg_output) knobs.silent_texts = {SILENT_TEXT};
        server.set_knobs(knobs);
        server.reset_counters();

        // A copy of the program in a folder of its own, so its output and bin folders are ours.
        QTemporaryDir base;
        const QString program = base.filePath("lumerio-close-probe");
        ASSERT_TRUE(test_support::copy_program(CLOSE_PROBE, base.path()));
        const QString marker = base.filePath("phase_started");
        if (phase.ffmpeg_output) {
            // The wrapper leaves its process id, which exec keeps for the real ffmpeg, and slows
            // that run down to a minute or so.
            test_support::write_script(
                base.filePath("bin"), "ffmpeg",
                QString("case \"$*\" in *%1*) echo $$ > '%2.new' && mv '%2.new' '%2'\n"
                        "  exec '%3' -readrate 0.1 \"$@\" ;; esac\n"
                        "exec '%3' \"$@\"\n")
                    .arg(phase.ffmpeg_output, marker, real_ffmpeg));
        }

        QProcess probe;
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment environment = server.environment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        probe.setProcessEnvironment(environment);
        probe.start(program, {photo, marker});
        ASSERT_TRUE(probe.waitForStarted());

        // Wait for the phase, then for the window to be closed. The bound only ends a test whose
        // job never gets there: on one busy core the steps before the final encode of the
        // feeds' format (levelled, encoded for upload) took more than a minute.
        const auto start = steady_clock::now();
        while (!probe.canReadLine() && probe.state() == QProcess::Running &&
               steady_clock::now() - start < std::chrono::minutes(8)) {
            if (!phase.ffmpeg_output && !QFile::exists(marker)) {
                for (const speech_standin::Request& request : server.counters().requests)
                    if (request.text == SILENT_TEXT) QFile(marker).open(QIODevice::WriteOnly);
            }
            probe.waitForReadyRead(10);
        }
        const QList<QByteArray> closed = probe.readLine().trimmed().split(' ');
        ASSERT_EQ(closed.size(), 3) << "the window was never closed";
        ASSERT_EQ(closed[0], "closed");
        if (phase.ffmpeg_output) {
            EXPECT_EQ(closed[2], "ffmpeg") << "no ffmpeg ran at closing";
        }

        ASSERT_TRUE(probe.waitForFinished(10000));
        const auto exited = steady_clock::now().time_since_epoch();
        const auto to_exit = std::chrono::duration_cast<milliseconds>(
            exited - std::chrono::nanoseconds(closed[1].toLongLong()));
        EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
        EXPECT_LT(to_exit, AT_ONCE) << "the closed program waited for its job";

        const std::optional<milliseconds> children_gone =
            wait_for([&] { return processes_mentioning(base.path()) == 0; });
        EXPECT_TRUE(children_gone) << processes_mentioning(base.path()) << " processes left";
        std::optional<milliseconds> connections_closed;
        if (!phase.ffmpeg_output) {
            connections_closed = wait_for([&] {
                const speech_standin::Counters counters = server.counters();
                return counters.closed == counters.connections;
            });
            EXPECT_TRUE(connections_closed) << "a connection to the voice service was left open";
        }

        const QStringList jobs = QDir(base.filePath("output")).entryList({"_work_*"}, QDir::Dirs);
        ASSERT_EQ(jobs.size(), 1);
        const QDir job(base.filePath("output/" + jobs[0]));
        for (const QString& name : phase.kept)
            EXPECT_GT(QFileInfo(job.filePath(name)).size(), 0)
                << name.toStdString() << " was not kept";
        for (const QString& name : phase.not_made)
            EXPECT_FALSE(job.exists(name))
                << name.toStdString() << " was made after the window closed";
        QDirIterator videos(base.filePath("output"), {"*.mp4"}, QDir::Files,
                            QDirIterator::Subdirectories);
        while (videos.hasNext()) EXPECT_TRUE(videos.next().contains("/_work_"));

        std::cout << "[ closed  ] " << phase.name << ": exit " << to_exit.count()
                  << " ms after close; ffmpeg processes gone after "
                  << (children_gone ? children_gone->count() : -1) << " ms";
        if (!phase.ffmpeg_output)
            std::cout << "; connections " << server.counters().connections << " closed after "
                      << (connections_closed ? connections_closed->count() : -1) << " ms";
        std::cout << "; job folder: " << job.entryList(QDir::Files).join(' ').toStdString() << '\n';
    }
}

// The tool layer: every ffmpeg and ffprobe run goes through here, plus the number rule by which
// values are written into tool arguments.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

namespace ad_pipeline {

/// A double in the shortest decimal form that reads back as the same double, with at least one
/// digit after the point: 220.0 -> "220.0", 0.35 -> "0.35", 10.0 / 3 -> "3.3333333333333335".
QString fmt_num(double value);
/// An integer in plain decimal.
QString fmt_num(int value);
/// A double with exactly `decimals` digits after the point, rounded from the exact binary value (so
/// 1.0005, stored a hair below, gives "1.000" for 3) and never with the locale's separator.
QString fmt_fixed(double value, int decimals);

/// Told how much of an encode is done, 0..1.
using FractionFn = std::function<void(double fraction)>;

/// Whom a run tells how far its encode has come, and the length of media it writes.
struct EncodeWatch {
    double seconds = 0.0;
    FractionFn on_fraction;  // none: nobody is told
};

/// Follows an encode through FFmpeg's standard error as it arrives. While it works FFmpeg writes a
/// statistics record about twice a second, each ending with '\r' (the last with '\n'), which tells
/// the media time written so far ("time=00:00:04.92"; "time=N/A" before there is any).
class EncodeProgress {
public:
    /// An encode that is done when it has written `expected_seconds` of media.
    explicit EncodeProgress(double expected_seconds);

    /// Reads the next bytes of standard error. Returns the fraction done (time / expected length,
    /// clamped to 0..1) by the last record they complete that tells a time; nothing when none does.
    /// A record not yet complete is kept for the next bytes.
    std::optional<double> read(QByteArrayView bytes);

private:
    double m_expected_seconds;
    QByteArray m_partial;
};

/// `value` as one option's value inside a filter graph: escaped for the filter's options (\ ' :)
/// and then for the graph (\ ' [ ] , ;), so that a path with any of them reaches the filter whole.
QString filter_value(const QString& value);

/// The file name of `path` alone: how a tool running in the job folder is given the job's files.
QString bare_name(const QString& path);

/// Ends the tools of one job: once raised, the tools that threads watching it run are stopped
/// within a moment and no more start on those threads.
class JobStop {
public:
    void raise() { m_raised = true; }
    bool raised() const { return m_raised; }

private:
    std::atomic<bool> m_raised = false;
};

/// While it lives, the tools the calling thread runs watch `stop`, and are held to a job's rule
/// that a tool writes its command's last argument.
class WatchJobStop {
public:
    explicit WatchJobStop(const JobStop& stop);
    ~WatchJobStop();
    WatchJobStop(const WatchJobStop&) = delete;
    WatchJobStop& operator=(const WatchJobStop&) = delete;

private:
    const JobStop* m_previous;
};

/// Runs one tool argument vector (the command first) without a shell, in `cwd` when given, telling
/// `watch` how far its encode has come while it runs. Returns true on exit status 0, and inside a
/// job (a thread watching a JobStop) only when the file it writes, the command's last argument as
/// in every ffmpeg command here, is there and not empty. Otherwise writes "ГРЕШКА: <command>" and
/// the last 1500 characters of the tool's standard error to the progress output, then a line with
/// the cause when it is a full disk ("ГРЕШКА: няма място на диска: <folder>") or a missing or empty
/// output, and returns false. When the thread's JobStop is raised, the tool is not started or is
/// killed, the file it was writing is removed, and false is returned without a report. Throws
/// std::runtime_error, naming the tool, when it cannot be started.
bool run(const QStringList& cmd, const QString& cwd = {}, const EncodeWatch& watch = {});
/// run for a tool that writes more files than its last argument: `outputs` (as the command names
/// them, relative to `cwd`) are all held to that rule, the first missing or empty one named, and
/// all removed when the tool is killed.
bool run_writing(const QStringList& cmd, const QStringList& outputs, const QString& cwd = {},
                 const EncodeWatch& watch = {});

/// What a tool that reports in its log said.
struct ToolOutput {
    bool ok = false;       // exited normally with status 0
    bool stopped = false;  // not started, or killed, because the job was stopped
    QString out;           // its standard output
    QString err;           // its standard error
};
/// Runs `cmd` as run does, in `cwd` when given, but writes no report and holds it to no output
/// file: for tools read for what they print. Throws std::runtime_error when it cannot be started.
ToolOutput run_reading(const QStringList& cmd, const QString& cwd = {});
/// The last characters of a failed tool's standard error that a report shows.
inline constexpr qsizetype ERROR_TAIL_CHARS = 1500;

/// The length in seconds of a media file by ffprobe; 0.0, silently, when it cannot be told or the
/// thread's JobStop is raised. Throws std::runtime_error when ffprobe cannot be started.
double get_duration(const QString& path);

/// What `ffmpeg -version` prints: which FFmpeg, built how and with which libraries, runs the steps.
/// Asked once per tool command and kept; empty when it cannot be told (the job was stopped, or the
/// tool failed). Throws std::runtime_error when ffmpeg cannot be started.
QByteArray ffmpeg_version();

/// The length in seconds of a PCM WAV file from its header, to the microsecond as get_duration
/// tells it (the very same double); 0.0 when the header cannot be read.
double get_wav_duration(const QString& path);

/// Joins the files `names` (bare names inside `workdir`, in order) into `out_name` without
/// re-encoding, through the join list `list_filename`. Returns run's result; throws when the list
/// cannot be written.
bool concat_files(const QStringList& names, const QString& out_name, const QString& workdir,
                  const QString& list_filename = QStringLiteral("concat_list.txt"));

/// Writes `lines` as UTF-8 without a byte-order mark, every line ending with the platform's line
/// break, replacing the file whole (never leaving a half-written one). Throws on failure.
void write_text_lines(const QString& path, const QStringList& lines);

/// One finished child process: what ran, and when.
struct ToolRun {
    QStringList cmd;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point finished;
};
/// Installs a function called after every child ends and has been reaped, so that the OS's account
/// of this process's children already holds it (measurements); none by default. Install it before
/// a job starts; the call comes on the thread that ran the tool, one call at a time.
void set_tool_observer(std::function<void(const ToolRun&)> observer);

/// Last `count` characters (code points, not UTF-16 units) of `text`.
QString last_chars(const QString& text, qsizetype count);

}  // namespace ad_pipeline

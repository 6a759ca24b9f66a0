#include "util/tools.h"

#include "util/disk_space.h"
#include "util/progress.h"
#include "util/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#ifdef _WIN32
#define NOMINMAX
#include <windows.h>
#endif
#ifdef __linux__
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace ad_pipeline {
namespace {

// How often a running tool looks whether its job has been stopped.
constexpr int STOP_POLL_MS = 20;

std::function<void(const ToolRun&)>& tool_observer() {
    static std::function<void(const ToolRun&)> observer;
    return observer;
}

void tell_observer(const ToolRun& run) {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    if (tool_observer()) tool_observer()(run);
}

thread_local const JobStop* thread_stop = nullptr;

bool job_stopped() { return thread_stop && thread_stop->raised(); }

// `value` in fixed notation: the shortest that reads back the same, or with `decimals` digits.
// to_chars rounds the exact binary value and, unlike printf, ignores the C locale's separator.
QString fixed_notation(double value, std::optional<int> decimals) {
    std::array<char, 400> buffer{};
    char* const first = buffer.data();
    char* const last = first + buffer.size();
    const std::to_chars_result result =
        decimals ? std::to_chars(first, last, value, std::chars_format::fixed, *decimals)
                 : std::to_chars(first, last, value, std::chars_format::fixed);
    return QString::fromLatin1(first, result.ptr - first);
}

#ifdef _WIN32
// Every tool joins one job object that the system closes with the program, and closing it kills the
// tool: a tool never outlives the program, even when the window is closed mid-job.
HANDLE kill_on_close_job() {
    static const HANDLE job = [] {
        const HANDLE handle = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (handle)
            SetInformationJobObject(handle, JobObjectExtendedLimitInformation, &limits,
                                    sizeof limits);
        return handle;
    }();
    return job;
}

void bind_to_program(const QProcess& process) {
    const HANDLE job = kill_on_close_job();
    const HANDLE child = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE,
                                     static_cast<DWORD>(process.processId()));
    if (job && child) AssignProcessToJobObject(job, child);
    if (child) CloseHandle(child);
}
#endif

// The media time a record of FFmpeg's statistics tells ("... time=-00:01:02.50 bitrate=..."), if
// it tells one: hours, minutes and seconds, negative while the first packets sit before zero.
std::optional<double> stats_time(QByteArrayView record) {
    static constexpr QByteArrayView KEY = "time=";
    qsizetype at = record.indexOf(KEY);
    while (at > 0 && record.at(at - 1) != ' ') at = record.indexOf(KEY, at + 1);
    if (at < 0) return std::nullopt;
    const char* next = record.data() + at + KEY.size();
    const char* const end = record.data() + record.size();
    const bool negative = next < end && *next == '-';
    if (negative) ++next;
    long hours = 0;
    long minutes = 0;
    double seconds = 0.0;
    auto read = std::from_chars(next, end, hours);
    if (read.ec != std::errc() || read.ptr == end || *read.ptr != ':') return std::nullopt;
    read = std::from_chars(read.ptr + 1, end, minutes);
    if (read.ec != std::errc() || read.ptr == end || *read.ptr != ':') return std::nullopt;
    read = std::from_chars(read.ptr + 1, end, seconds, std::chars_format::fixed);
    if (read.ec != std::errc()) return std::nullopt;
    const double time = hours * 3600.0 + minutes * 60.0 + seconds;
    return negative ? -time : time;
}

struct ToolResult {
    bool ok = false;       // exited normally with status 0
    bool stopped = false;  // not started, or killed, because the job was stopped
    bool killed = false;   // stopped while it ran
    QString out;
    QString err;
};

// Starts `cmd` without a shell and waits for it, telling `watch` how far its encode has come. The
// tool's standard output is kept only when asked for; ffmpeg's is never read, so it goes to the
// null device instead of filling memory.
ToolResult run_tool(const QStringList& cmd, const QString& cwd, bool keep_output,
                    const EncodeWatch& watch = {}) {
    ToolResult result;
    if (job_stopped()) {
        result.stopped = true;
        return result;
    }
    QProcess process;
    process.setProgram(cmd.first());
    process.setArguments(cmd.mid(1));
    if (!cwd.isEmpty()) process.setWorkingDirectory(cwd);
    if (!keep_output) process.setStandardOutputFile(QProcess::nullDevice());
#ifdef _WIN32
    // Tools run below the program's own priority: on a busy machine the window's thread then gets a
    // processor as soon as it wakes instead of queueing behind the encoders, and on an idle one the
    // tools still get every cycle.
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
        args->flags |= _NO_WINDOW | BELOW_NORMAL_PRIORITY_CLASS;
    });
#endif
#ifdef __linux__
    // A tool must not outlive the program: when the window is closed mid-job the process ends at
    // once, and the kernel then stops the running tool with it.
    const pid_t parent = getpid();
    process.setChildProcessModifier([parent] {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        // Below the program's own priority, for the window's sake as on Windows.
        constexpr int niceness = 10;
        setpriority(PRIO_PROCESS, 0, getpriority(PRIO_PROCESS, 0) + niceness);
    });
#endif
    const auto started = std::chrono::steady_clock::now();
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        throw std::runtime_error(QStringLiteral("не може да се стартира %1: %2")
                                     .arg(cmd.first(), process.errorString())
                                     .toStdString());
    }
#ifdef _WIN32
    bind_to_program(process);
#endif
    // Standard error is read as it comes, so that an encode's statistics tell its progress while
    // it runs; all of it is kept for the error report.
    process.setReadChannel(QProcess::StandardError);
    QByteArray err;
    std::optional<EncodeProgress> encode;
    if (watch.on_fraction) encode.emplace(watch.seconds);
    const auto take_err = [&] {
        const QByteArray bytes = process.readAllStandardError();
        err += bytes;
        if (encode && !bytes.isEmpty())
            if (const std::optional<double> fraction = encode->read(bytes))
                watch.on_fraction(*fraction);
    };
    const int poll_ms = thread_stop ? STOP_POLL_MS : -1;
    while (true) {
        if (process.waitForReadyRead(poll_ms)) {
            take_err();
        } else if (process.state() == QProcess::NotRunning) {
            break;
        } else if (job_stopped()) {
            process.kill();
            result.stopped = result.killed = true;
            break;
        }
    }
    process.waitForFinished(-1);
    take_err();
    tell_observer({cmd, started, std::chrono::steady_clock::now()});
    result.ok =
        !result.stopped && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (keep_output) result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(err);
    return result;
}

}  // namespace

EncodeProgress::EncodeProgress(double expected_seconds) : m_expected_seconds(expected_seconds) {}

std::optional<double> EncodeProgress::read(QByteArrayView bytes) {
    m_partial += bytes;
    std::optional<double> time;
    qsizetype start = 0;
    for (qsizetype i = 0; i < m_partial.size(); ++i) {
        if (m_partial.at(i) != '\r' && m_partial.at(i) != '\n') continue;
        if (const std::optional<double> told =
                stats_time(QByteArrayView(m_partial).sliced(start, i - start)))
            time = told;
        start = i + 1;
    }
    m_partial.remove(0, start);
    if (!time) return std::nullopt;
    // An encode of no length is done as soon as it tells any time.
    if (!(m_expected_seconds > 0.0)) return 1.0;
    return std::clamp(*time / m_expected_seconds, 0.0, 1.0);
}

WatchJobStop::WatchJobStop(const JobStop& stop) : m_previous(std::exchange(thread_stop, &stop)) {}

WatchJobStop::~WatchJobStop() { thread_stop = m_previous; }

void set_tool_observer(std::function<void(const ToolRun&)> observer) {
    tool_observer() = std::move(observer);
}

QString fmt_num(double value) {
    QString text = fixed_notation(value, std::nullopt);
    if (std::isfinite(value) && !text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
    return text;
}

QString fmt_num(int value) { return QString::number(value); }

QString fmt_fixed(double value, int decimals) { return fixed_notation(value, decimals); }

QString filter_value(const QString& value) {
    const auto escaped = [](const QString& text, const QString& specials) {
        QString out;
        for (const QChar c : text) {
            if (specials.contains(c)) out += QLatin1Char('\\');
            out += c;
        }
        return out;
    };
    return escaped(escaped(value, QStringLiteral("\\':")), QStringLiteral("\\'[],;"));
}

QString bare_name(const QString& path) { return QFileInfo(path).fileName(); }

QString last_chars(const QString& text, qsizetype count) {
    qsizetype start = text.size();
    for (qsizetype taken = 0; taken < count && start > 0; ++taken) {
        --start;
        if (start > 0 && text.at(start).isLowSurrogate() && text.at(start - 1).isHighSurrogate())
            --start;
    }
    return text.mid(start);
}

bool run(const QStringList& cmd, const QString& cwd, const EncodeWatch& watch) {
    return run_writing(cmd, {cmd.last()}, cwd, watch);
}

bool run_writing(const QStringList& cmd, const QStringList& outputs, const QString& cwd,
                 const EncodeWatch& watch) {
    const ToolResult result = run_tool(cmd, cwd, false, watch);
    QStringList paths;
    for (const QString& output : outputs) paths << QDir(cwd).filePath(output);
    if (result.stopped) {
        // A half-written file must not pass for a finished one.
        if (result.killed)
            for (const QString& path : paths) QFile::remove(path);
        return false;
    }
    // FFmpeg can leave an output empty on a full disk and still end with status 0.
    const auto unwritten = std::find_if(paths.begin(), paths.end(), [](const QString& path) {
        return thread_stop && QFileInfo(path).size() <= 0;
    });
    if (result.ok && unwritten == paths.end()) return true;
    write_problem(QStringLiteral("ГРЕШКА: ") + cmd.join(QLatin1Char(' ')));
    write_problem(last_chars(result.err, ERROR_TAIL_CHARS));
    const QString output = unwritten != paths.end() ? *unwritten : paths.last();
    if (says_no_space(result.err) || out_of_space(output)) {
        write_problem(
            QStringLiteral("ГРЕШКА: %1: %2")
                .arg(no_space_text(), QDir::toNativeSeparators(QFileInfo(output).absolutePath())));
    } else if (result.ok) {
        write_problem(QStringLiteral("ГРЕШКА: %1 липсва или е празен след записа.")
                          .arg(QFileInfo(output).fileName()));
    }
    return false;
}

ToolOutput run_reading(const QStringList& cmd, const QString& cwd) {
    const ToolResult result = run_tool(cmd, cwd, true);
    return {result.ok, result.stopped, result.out, result.err};
}

double get_duration(const QString& path) {
    const QStringList cmd{FFPROBE_BIN(),
                          QStringLiteral("-v"),
                          QStringLiteral("error"),
                          QStringLiteral("-show_entries"),
                          QStringLiteral("format=duration"),
                          QStringLiteral("-of"),
                          QStringLiteral("csv=p=0"),
                          path};
    const ToolResult result = run_tool(cmd, {}, true);
    if (result.stopped) return 0.0;
    bool ok = false;
    const double seconds = result.out.trimmed().toDouble(&ok);
    return ok && std::isfinite(seconds) ? seconds : 0.0;
}

QByteArray ffmpeg_version() {
    static std::mutex mutex;
    static QMap<QString, QByteArray> known;
    const QString tool = FFMPEG_BIN();
    {
        const std::lock_guard lock(mutex);
        if (known.contains(tool)) return known.value(tool);
    }
    const ToolResult result = run_tool({tool, QStringLiteral("-version")}, {}, true);
    if (!result.ok) return {};
    const std::lock_guard lock(mutex);
    known.insert(tool, result.out.toUtf8());
    return result.out.toUtf8();
}

double get_wav_duration(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return 0.0;
    const QByteArray riff = file.read(12);
    if (riff.size() < 12 || !riff.startsWith("RIFF") || riff.mid(8, 4) != "WAVE") return 0.0;
    const auto little_endian = [](const QByteArray& bytes, qsizetype at, int count) {
        quint64 value = 0;
        for (int i = count - 1; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
        return value;
    };
    quint64 rate = 0;
    quint64 block = 0;
    while (true) {
        const QByteArray chunk = file.read(8);
        if (chunk.size() < 8) return 0.0;
        const quint64 size = little_endian(chunk, 4, 4);
        if (chunk.startsWith("fmt ")) {
            const QByteArray format = file.read(16);
            if (format.size() < 16) return 0.0;
            rate = little_endian(format, 4, 4);
            block = little_endian(format, 12, 2);
            if (!file.seek(file.pos() + static_cast<qint64>(size) - 16 + (size & 1))) return 0.0;
        } else if (chunk.startsWith("data")) {
            if (rate == 0 || block == 0) return 0.0;
            // FFmpeg rounds the length to whole microseconds, halves up, and ffprobe prints them.
            const quint64 micros = (size / block * 1'000'000 + rate / 2) / rate;
            return static_cast<double>(micros) / 1e6;
        } else if (!file.seek(file.pos() + static_cast<qint64>(size + (size & 1)))) {
            return 0.0;
        }
    }
}

bool concat_files(const QStringList& names, const QString& out_name, const QString& workdir,
                  const QString& list_filename) {
    QStringList lines;
    for (const QString& name : names) lines << QStringLiteral("file '%1'").arg(name);
    write_text_lines(QDir(workdir).filePath(list_filename), lines);
    return run({FFMPEG_BIN(), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("concat"),
                QStringLiteral("-safe"), QStringLiteral("0"), QStringLiteral("-i"), list_filename,
                QStringLiteral("-c"), QStringLiteral("copy"), out_name},
               workdir);
}

void write_text_lines(const QString& path, const QStringList& lines) {
    QByteArray content;
    for (const QString& line : lines) content += line.toUtf8() + '\n';
    // Text mode writes each line break as the platform's own ("\r\n" on Windows).
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text) ||
        file.write(content) != content.size() || !file.commit()) {
        throw std::runtime_error(QStringLiteral("не може да се запише %1: %2")
                                     .arg(QDir::toNativeSeparators(path),
                                          write_failure(path, file.errorString(), content.size()))
                                     .toStdString());
    }
}

}  // namespace ad_pipeline

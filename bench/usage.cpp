/*
 * Reads CPU time, run-queue waiting and peak memory from the OS, and measures one program run from
 * spawn to exit. The readers keep no state and return totals so far, so a caller takes two
 * readings and subtracts to get the cost of a stretch. On Windows only the thread's CPU time is
 * read; the rest gives zeros or a run that is not ok.
 */
#include "usage.h"

#include <chrono>
#include <cstdio>

#ifdef _WIN32
#define NOMINMAX
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;
#endif

namespace lumerio::bench {
namespace {

#ifndef _WIN32
double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }
#endif

// Seconds the calling thread has waited on a run queue: the second figure of Linux's schedstat.
double queued_seconds() {
    double seconds = 0.0;
#ifdef __linux__
    if (std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r")) {
        unsigned long long on_cpu = 0;
        unsigned long long waiting = 0;
        // Both figures are in nanoseconds, so a waiting value of 2500000 gives 0.0025 s. Unless
        // both parse, the result stays 0.
        if (std::fscanf(file, "%llu %llu", &on_cpu, &waiting) == 2) seconds = waiting / 1e9;
        std::fclose(file);
    }
#endif
    return seconds;
}

}  // namespace

ThreadUsage thread_usage() {
#ifdef _WIN32
    FILETIME created, ended, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user)) return {};
    const auto ticks = [](const FILETIME& t) {
        // FILETIME counts 100 ns ticks in two 32-bit halves, so the high half is scaled by 2^32. A
        // low half of 156250 alone gives 0.015625 s.
        return (static_cast<double>(t.dwHighDateTime) * 4294967296.0 + t.dwLowDateTime) / 1e7;
    };
    return {ticks(kernel) + ticks(user), 0};
#else
#ifdef RUSAGE_THREAD
    const int who = RUSAGE_THREAD;
#else
    const int who = RUSAGE_SELF;  // the whole process, where the OS has no per-thread figures
#endif
    rusage usage{};
    getrusage(who, &usage);
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), queued_seconds()};
#endif
}

double process_cpu_seconds() {
#ifdef _WIN32
    return 0.0;
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
#endif
}

ChildrenUsage children_usage() {
#ifdef _WIN32
    return {};
#else
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss};
#endif
}

long peak_kib() {
#ifdef _WIN32
    return 0;
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
#endif
}

ChildRun run_measured(const std::vector<std::string>& cmd) {
    ChildRun run;
#ifndef _WIN32
    std::vector<char*> argv;
    // The pointers borrow the strings in `cmd`, which must stay unchanged until the spawn; the
    // null added below ends the list.
    for (const std::string& arg : cmd) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    rusage usage{};
    // Waiting for this pid alone yields its own usage, where RUSAGE_CHILDREN would mix in every
    // child reaped earlier.
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    run.wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The exit status means something only after a normal exit. A program killed by a signal is
    // not ok, yet its times are still filled in.
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.peak_kib = usage.ru_maxrss;
#endif
    return run;
}

}  // namespace lumerio::bench

// What the OS accounts to this process and its threads.
#pragma once

#include <string>
#include <vector>

namespace lumerio::bench {

/// The calling thread's CPU time and how long it was ready to run but had no processor.
struct ThreadUsage {
    double cpu_seconds = 0.0;     // user + system
    double queued_seconds = 0.0;  // on the OS's run queue (0 where not known)
};

/// The calling thread's usage so far.
ThreadUsage thread_usage();

/// CPU seconds (user + system) of this whole process so far, all its threads; 0 where not known.
double process_cpu_seconds();

/// This process's children that have ended and been reaped.
struct ChildrenUsage {
    double cpu_seconds = 0.0;  // user + system, summed over them
    long peak_kib = 0;         // peak resident size of the largest one
};

/// The children's usage so far; zeros where not known.
ChildrenUsage children_usage();

/// Peak resident size in KiB of this process; 0 where not known.
long peak_kib();

/// One program run to its end, by its own account.
struct ChildRun {
    bool ok = false;  // started and exited with status 0
    double wall_seconds = 0.0;
    double cpu_seconds = 0.0;  // user + system
    long peak_kib = 0;
};

/// Runs the argument vector `cmd` (the program first, looked up on the search path, no shell) with
/// its output discarded, waits for it and reads its own usage; nothing is run where the OS keeps
/// no account of one child (Windows).
ChildRun run_measured(const std::vector<std::string>& cmd);

}  // namespace lumerio::bench

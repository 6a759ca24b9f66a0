// What the OS accounts to this process and its threads.
#pragma once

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

}  // namespace lumerio::bench

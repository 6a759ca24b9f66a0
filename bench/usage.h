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

/// Peak resident size in KiB of this process, or with `children` of its largest reaped child; 0
/// where not known.
long peak_kib(bool children);

}  // namespace lumerio::bench

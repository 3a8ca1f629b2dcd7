// Scheduling hints for threads: latency-bound threads (a server's I/O) ask to
// run as soon as they wake, CPU-bound ones (password hashing) step back behind
// them. Both are hints: where the system does not support one, it does
// nothing.
//
// A thread whose priority was lowered must never hold a lock that a
// latency-bound thread waits for: once preempted while holding it, it makes
// that thread wait out the slices of every CPU-bound thread beside it.
#pragma once

namespace korvane::task {

// Asks for short time slices on the calling thread, so that when it wakes it
// preempts a CPU-heavy thread at once instead of waiting for that thread's
// slice to run out. Kernels with the EEVDF scheduler honour a custom slice for
// normal threads.
void PreferShortSlices();

// Raises the calling thread's nice value by `nice` (at most to 19). Lowering
// one's own priority needs no privilege.
void LowerThreadPriority(int nice);

}  // namespace korvane::task

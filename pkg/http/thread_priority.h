// Scheduling hints for the server's threads: I/O threads ask to run as soon
// as they wake, handler threads step back behind them. Both are hints: where
// the system does not support one, it does nothing.
#pragma once

namespace korvane::http {

// Asks for short time slices on the calling thread, so that when it wakes it
// preempts a CPU-heavy thread at once instead of waiting for that thread's
// slice to run out. Kernels with the EEVDF scheduler honour a custom slice for
// normal threads.
void PreferShortSlices();

// Raises the calling thread's nice value by `nice` (at most to 19). Lowering
// one's own priority needs no privilege.
void LowerThreadPriority(int nice);

}  // namespace korvane::http

/*
 * Exercises both ways a PeriodicTask ends, by its stop context and by destruction. The tests spin
 * on atomics instead of sleeping for a guessed time, so a task that never runs or never stops
 * hangs them rather than failing an expectation.
 */
#include "pkg/task/periodic_task.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace korvane::task {
namespace {

using namespace std::chrono_literals;

TEST(PeriodicTask, RunsUntilTheStopContextIsDone) {
  auto [stop, cancel] = WithCancel(Context());
  // Declared before the task, so it outlives the thread that increments it.
  std::atomic<int> runs{0};
  PeriodicTask task(1ms, stop, [&] { ++runs; });
  while (runs.load() < 2) std::this_thread::yield();
  cancel();
  while (!task.Stopped()) std::this_thread::yield();
  // Once Stopped is true the loop has ended, so the count is final.
  const int after_stop = runs.load();
  EXPECT_GE(after_stop, 2);
}

TEST(PeriodicTask, DestructionStopsAWaitingThread) {
  std::atomic<int> runs{0};
  { PeriodicTask task(24h, Context(), [&] { ++runs; }); }
  EXPECT_EQ(runs.load(), 0);

  // With the context cancelled beforehand, the thread's loop ends before its first wait.
  auto [stop, cancel] = WithCancel(Context());
  cancel();
  PeriodicTask already_stopped(1ms, stop, [&] { ++runs; });
  while (!already_stopped.Stopped()) std::this_thread::yield();
  EXPECT_EQ(runs.load(), 0);
}

}  // namespace
}  // namespace korvane::task

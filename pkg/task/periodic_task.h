// PeriodicTask: runs a function every `interval` on a thread of its own until
// the stop context is done or the task object is destroyed (which waits for a
// run in progress). The owner of the object owns the thread; nothing is
// detached.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "pkg/context/context.h"

namespace korvane::task {

class PeriodicTask {
 public:
  PeriodicTask(std::chrono::nanoseconds interval, const Context& stop, std::function<void()> task);
  ~PeriodicTask();
  PeriodicTask(const PeriodicTask&) = delete;
  PeriodicTask& operator=(const PeriodicTask&) = delete;

  // True once the thread has ended.
  bool Stopped() const;

 private:
  std::jthread thread_;
  std::shared_ptr<std::atomic<bool>> finished_;
  // Declared last: removed before the thread is stopped and joined.
  CancelRegistration on_stop_;
};

}  // namespace korvane::task

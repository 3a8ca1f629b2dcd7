#include "pkg/task/periodic_task.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace korvane::task {

PeriodicTask::PeriodicTask(std::chrono::nanoseconds interval, const Context& stop, std::function<void()> task)
    : finished_(std::make_shared<std::atomic<bool>>(false)) {
  thread_ = std::jthread([interval, stop, task = std::move(task), finished = finished_](std::stop_token token) {
    std::mutex mu;
    std::condition_variable_any wake;
    std::unique_lock lock(mu);
    while (!stop.Done()) {
      if (wake.wait_for(lock, token, interval, [&] { return token.stop_requested(); })) break;
      if (stop.Done()) break;
      task();
    }
    finished->store(true);
  });
  // The callback holds its own handle on the stop state, so it stays valid
  // even if it runs while this object is being destroyed.
  on_stop_ = stop.OnCancel([source = thread_.get_stop_source()]() mutable { source.request_stop(); });
}

PeriodicTask::~PeriodicTask() {
  on_stop_.Reset();
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

bool PeriodicTask::Stopped() const { return finished_->load(); }

}  // namespace korvane::task

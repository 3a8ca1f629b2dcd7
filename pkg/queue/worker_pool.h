// WorkerPool: threads made on demand to run tasks, at most max_threads at
// once. A task finds an idle thread or gets a new one; beyond the cap it
// waits, and waiting tasks start in arrival order. A thread idle for
// idle_timeout ends, so a quiet pool holds no threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace korvane::queue {

struct WorkerPoolOptions {
  size_t max_threads = 256;  // at least 1
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(30)};
};

class WorkerPool {
 public:
  explicit WorkerPool(WorkerPoolOptions options);
  // Stop().
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs the task on a pool thread, now or when a thread is free. False once
  // the pool is stopping (the task is dropped).
  bool Submit(std::function<void()> task);

  // Takes no more tasks, drops those still waiting and lets idle threads end.
  // Never waits; safe from any thread, also from a task.
  void BeginStop();
  // BeginStop, then waits for the running tasks to return and joins every
  // thread. Not from a task.
  void Stop();

  struct Stats {
    size_t threads = 0;  // alive
    size_t idle = 0;     // alive and waiting for a task
    size_t waiting = 0;  // tasks not yet started
  };
  Stats stats() const;

 private:
  void Run(uint64_t id);
  // Joins threads that have ended. Called without the lock.
  void Reap();

  const WorkerPoolOptions options_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::map<uint64_t, std::thread> threads_;
  std::vector<std::thread> ended_;  // threads that returned, to be joined
  uint64_t next_id_ = 0;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace korvane::queue

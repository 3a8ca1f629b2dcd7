#include "pkg/queue/worker_pool.h"

#include <algorithm>
#include <utility>

namespace korvane::queue {

WorkerPool::WorkerPool(WorkerPoolOptions options) : options_(options) {}

WorkerPool::~WorkerPool() { Stop(); }

bool WorkerPool::Submit(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
    // Idle threads that were already woken still count as idle until they
    // take a task, so each waiting task has a thread of its own coming.
    if (idle_ >= tasks_.size()) {
      wake_.notify_one();
    } else if (threads_.size() < std::max<size_t>(options_.max_threads, 1)) {
      uint64_t id = next_id_++;
      // The new thread blocks on the lock until its entry exists.
      threads_.emplace(id, std::thread(&WorkerPool::Run, this, id));
    }
  }
  Reap();
  return true;
}

void WorkerPool::BeginStop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    dropped.swap(tasks_);
  }
  wake_.notify_all();
  // The dropped tasks are destroyed here, outside the lock.
}

void WorkerPool::Stop() {
  BeginStop();
  std::vector<std::thread> all;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, thread] : threads_) all.push_back(std::move(thread));
    threads_.clear();
    for (auto& thread : ended_) all.push_back(std::move(thread));
    ended_.clear();
  }
  for (auto& thread : all) thread.join();
}

WorkerPool::Stats WorkerPool::stats() const {
  std::lock_guard lock(mu_);
  return Stats{.threads = threads_.size(), .idle = idle_, .waiting = tasks_.size()};
}

void WorkerPool::Run(uint64_t id) {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (!tasks_.empty()) {
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // its captures go before the lock is taken again
      lock.lock();
      continue;
    }
    ++idle_;
    bool woken = wake_.wait_for(lock, options_.idle_timeout, [this] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (!woken) break;  // idle for too long
  }
  // Hand this thread to whoever joins next; Stop may have taken it already.
  if (auto it = threads_.find(id); it != threads_.end()) {
    ended_.push_back(std::move(it->second));
    threads_.erase(it);
  }
}

void WorkerPool::Reap() {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mu_);
    ended.swap(ended_);
  }
  for (auto& thread : ended) thread.join();
}

}  // namespace korvane::queue

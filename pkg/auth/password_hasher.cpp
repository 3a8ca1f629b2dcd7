/*
 * Runs bcrypt work on a fixed set of threads fed from one queue. A caller queues a packaged task
 * under mu_, wakes one thread and blocks on the task's future. The destructor sets stopping_,
 * wakes all threads and joins them once the queue is drained.
 */
#include "pkg/auth/password_hasher.h"

#include <algorithm>
#include <utility>

#include "pkg/task/thread_priority.h"

namespace korvane::auth {

PasswordHasher::PasswordHasher(PasswordHasherOptions options) {
  // hardware_concurrency may return 0 when the count is unknown; with no thread, callers would
  // wait forever.
  const size_t count = options.threads > 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  threads_.reserve(count);
  for (size_t i = 0; i < count; ++i) threads_.emplace_back([this, nice = options.nice] { Serve(nice); });
}

PasswordHasher::~PasswordHasher() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void PasswordHasher::Serve(int nice) {
  if (nice > 0) task::LowerThreadPriority(nice);
  for (;;) {
    std::packaged_task<void()> work;
    {
      std::unique_lock lock(mu_);
      ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to do
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs after the lock is released, so that other threads can take work meanwhile.
    work();
  }
}

void PasswordHasher::RunAndWait(const std::function<void()>& work) const {
  std::packaged_task<void()> task(work);
  std::future<void> finished = task.get_future();
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
  finished.get();
}

Result<std::string> PasswordHasher::Hash(std::string_view password, int cost) const {
  Result<std::string> hash = Fail(errors::New("password hash not computed"));
  // Capturing locals by reference works because RunAndWait returns only after the task has run.
  RunAndWait([&] { hash = HashPassword(password, cost); });
  return hash;
}

bool PasswordHasher::Check(std::string_view password, std::string_view hash) const {
  bool match = false;
  RunAndWait([&] { match = CheckPassword(password, hash); });
  return match;
}

}  // namespace korvane::auth

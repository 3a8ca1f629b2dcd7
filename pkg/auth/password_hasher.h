// PasswordHasher: bcrypt on threads of its own, at a lower CPU priority than
// the rest of the process, so that a run of sign-ins cannot delay reading
// requests and writing answers. Callers block until their hash or check is
// done; the threads bound how many run at once.
//
// The hashing threads share nothing with the server: a caller hands its work
// over and waits, so a hashing thread preempted mid-way holds up only its own
// caller (see pkg/task/thread_priority.h).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pkg/auth/password.h"
#include "pkg/errors/error.h"

namespace korvane::auth {

struct PasswordHasherOptions {
  size_t threads = 0;  // 0: one per core
  int nice = 10;       // added to the threads' nice value (at most 19)
};

class PasswordHasher {
 public:
  explicit PasswordHasher(PasswordHasherOptions options = {});
  // Finishes the work already handed over, then joins the threads.
  ~PasswordHasher();
  PasswordHasher(const PasswordHasher&) = delete;
  PasswordHasher& operator=(const PasswordHasher&) = delete;

  // HashPassword and CheckPassword (password.h), run on the hashing threads.
  Result<std::string> Hash(std::string_view password, int cost = kBcryptCost) const;
  bool Check(std::string_view password, std::string_view hash) const;

 private:
  // Runs `work` on a hashing thread and returns when it has run.
  void RunAndWait(const std::function<void()>& work) const;
  void Serve(int nice);

  mutable std::mutex mu_;
  mutable std::condition_variable ready_;
  mutable std::deque<std::packaged_task<void()>> queue_;  // owned by the thread that runs it
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace korvane::auth

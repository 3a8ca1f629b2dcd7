// Polling for tests that wait on work done by other threads.
#pragma once

#include <chrono>
#include <thread>

namespace korvane::testsupport {

// Polls `condition` every millisecond until it holds; false when it still
// does not after `timeout`.
template <class F>
bool Eventually(F condition, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

}  // namespace korvane::testsupport

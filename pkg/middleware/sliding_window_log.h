// SlidingWindowLog: a sliding-window log per client. A client may make at most
// `requests` requests in any span of `window`; refused requests are not
// recorded, so an entry never holds more than `requests` times. One lock
// guards the whole map and is held only for one decision or one sweep.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvane::middleware {

class SlidingWindowLog {
 public:
  using Clock = std::chrono::steady_clock;

  SlidingWindowLog(int requests, std::chrono::nanoseconds window) : requests_(requests), window_(window) {}

  // Records the request and returns true when `client` has made fewer than
  // `requests` requests after now - window; otherwise returns false.
  bool Allow(std::string_view client, Clock::time_point now);

  // Drops the times at or before now - window and forgets clients left with none.
  void Sweep(Clock::time_point now);

  // Clients with at least one recorded time.
  size_t ClientCount() const;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  const int requests_;
  const std::chrono::nanoseconds window_;
  mutable std::mutex mu_;
  // Arrival times of the allowed requests still inside the window, oldest first.
  std::unordered_map<std::string, std::vector<Clock::time_point>, Hash, std::equal_to<>> entries_;
};

}  // namespace korvane::middleware

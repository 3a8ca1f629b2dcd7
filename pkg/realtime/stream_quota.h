// StreamQuota: counts the open event streams of each user, so that one
// signed-in user cannot hold an unbounded number of connections.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace korvane::realtime {

class StreamQuota {
 public:
  explicit StreamQuota(size_t max_per_user) : max_per_user_(max_per_user) {}

  // Takes one place for `user`; false when the user already holds the most.
  bool Acquire(std::string_view user);
  // Gives back a place taken by Acquire.
  void Release(std::string_view user);

 private:
  const size_t max_per_user_;
  std::mutex mu_;
  std::unordered_map<std::string, size_t> open_;  // users with at least one stream
};

}  // namespace korvane::realtime

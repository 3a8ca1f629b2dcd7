// A session announcer for tests: keeps every notice it was given. Safe from
// any thread.
#pragma once

#include <mutex>
#include <vector>

#include "services/korvane/internal/port/session_announcer.h"

namespace korvane::port::testing {

class RecordingSessionAnnouncer final : public SessionAnnouncer {
 public:
  void Announce(const domain::SessionNotice& notice) override {
    std::lock_guard lock(mu_);
    notices_.push_back(notice);
  }

  std::vector<domain::SessionNotice> Notices() const {
    std::lock_guard lock(mu_);
    return notices_;
  }

  void Clear() {
    std::lock_guard lock(mu_);
    notices_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<domain::SessionNotice> notices_;
};

}  // namespace korvane::port::testing

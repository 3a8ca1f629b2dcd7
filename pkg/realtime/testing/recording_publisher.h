// A publisher for tests: keeps every event (as sent and in its JSON form) with
// the channel it was sent to, and fails every send when told to.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/realtime/publisher.h"

namespace korvane::realtime::testing {

class RecordingPublisher final : public EventPublisher {
 public:
  struct Sent {
    std::string channel;
    nlohmann::json event;  // the JSON form, as a stream carries it
    SSEEvent sse;          // the event as sent
  };

  Error SendToChannel(std::string_view channel, SSEEvent event) override {
    nlohmann::json json = nlohmann::json::parse(ToJSON(event).dump());
    std::lock_guard lock(mu_);
    sent_.push_back({std::string(channel), std::move(json), std::move(event)});
    return fail_;
  }
  Error SendToUser(std::string_view user_id, SSEEvent event) override {
    return SendToChannel("user:" + std::string(user_id), std::move(event));
  }

  std::vector<Sent> sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }
  std::vector<std::string> Types() const {
    std::vector<std::string> types;
    for (const Sent& s : sent()) types.push_back(s.event["type"]);
    return types;
  }
  // The last event of the type, null when none.
  nlohmann::json Last(std::string_view type) const {
    nlohmann::json found;
    for (const Sent& s : sent()) {
      if (s.event["type"] == type) found = s.event;
    }
    return found;
  }
  void FailWith(Error err) {
    std::lock_guard lock(mu_);
    fail_ = std::move(err);
  }

 private:
  mutable std::mutex mu_;
  std::vector<Sent> sent_;
  Error fail_;
};

}  // namespace korvane::realtime::testing

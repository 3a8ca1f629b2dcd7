// RedisPublisher: the EventPublisher of processes whose clients are served
// by another process (the worker in database mode). Each event goes to the
// Redis channel "sse:" + its channel; every service instance's relay hands
// it to its own hub.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "pkg/realtime/publisher.h"
#include "pkg/redis/client.h"

namespace korvane::realtime {

// The prefix of the Redis channels that carry live events.
inline constexpr std::string_view kRedisChannelPrefix = "sse:";

class RedisPublisher final : public EventPublisher {
 public:
  explicit RedisPublisher(std::shared_ptr<redis::Client> client) : client_(std::move(client)) {}

  // A zero timestamp becomes the current time. Fails when Redis cannot be
  // reached; no subscriber at all is no error.
  Error SendToChannel(std::string_view channel, SSEEvent event) override;
  Error SendToUser(std::string_view user_id, SSEEvent event) override;

 private:
  std::shared_ptr<redis::Client> client_;
};

}  // namespace korvane::realtime

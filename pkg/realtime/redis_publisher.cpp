/*
 * Encodes an event as JSON and publishes it on a prefixed Redis channel; the user form only builds
 * the channel name.
 */
#include "pkg/realtime/redis_publisher.h"

#include "pkg/httpresponse/json_text.h"

namespace korvane::realtime {

Error RedisPublisher::SendToChannel(std::string_view channel, SSEEvent event) {
  // Stamped before encoding, so every instance that relays the event shows the same time.
  if (event.timestamp == std::chrono::system_clock::time_point{}) event.timestamp = std::chrono::system_clock::now();
  std::string body;
  httpresponse::json_text::AppendValue(body, ToJSON(event));
  std::string redis_channel = std::string(kRedisChannelPrefix) + std::string(channel);
  // The number of receivers is ignored: zero counts as success.
  Result<int64_t> delivered = client_->Publish(Context::Background(), redis_channel, body);
  if (!delivered) return errors::Wrap("publish event: {}", delivered.error());
  return Error();
}

Error RedisPublisher::SendToUser(std::string_view user_id, SSEEvent event) {
  return SendToChannel("user:" + std::string(user_id), std::move(event));
}

}  // namespace korvane::realtime

/*
 * Listens on Redis and feeds what arrives into the local hub. RunSSESubscriber describes the
 * subscription with three callbacks and blocks in RunSubscription; each message goes through
 * Deliver, which turns the Redis channel back into a hub channel and parses the body.
 */
#include "pkg/realtime/redis_relay.h"

#include "pkg/realtime/redis_publisher.h"
#include "pkg/redis/subscription.h"

namespace korvane::realtime {

namespace {

// Hands one message of an "sse:" channel to the hub.
void Deliver(std::string_view redis_channel, std::string_view body, SSEHub& hub, const logging::Logger& logger) {
  std::string_view channel = redis_channel;
  if (channel.starts_with(kRedisChannelPrefix)) channel.remove_prefix(kRedisChannelPrefix.size());
  Result<SSEEvent> event = EventFromJSON(body);
  // A bad body ends only this delivery; the subscription carries on with the next message.
  if (!event) {
    logger.Error("failed to parse SSE event from Redis", {{"channel", channel}, {"error", event.error()}});
    return;
  }
  // Marked as relayed so that the hub does not warn when this instance has no stream for the
  // channel.
  hub.SendToChannel(channel, std::move(*event), SSEHub::Origin::kRelayed);
}

}  // namespace

Error RunSSESubscriber(const Context& ctx, const redis::Address& address, SSEHub& hub, const logging::Logger& logger,
                       RelayOptions options) {
  // The callbacks capture hub and logger by reference, so both must outlive this call.
  const redis::Subscription subscription{
      .pattern = true,
      .name = std::string(kRelayPattern),
      .on_message = [&](std::string_view channel, std::string_view body) { Deliver(channel, body, hub, logger); },
      .on_subscribed =
          [&](bool again) {
            logger.Info(again ? "SSE Redis subscriber reconnected" : "SSE Redis subscriber started",
                        {{"pattern", kRelayPattern}});
          },
      .on_lost =
          [&](const Error& err, std::chrono::milliseconds retry_in) {
            logger.Warn("SSE Redis subscriber disconnected", {{"error", err}, {"retry_in", retry_in}});
          },
  };
  Error err = redis::RunSubscription(ctx, address, subscription, options);
  logger.Info("SSE Redis subscriber stopping");
  return err;
}

}  // namespace korvane::realtime

// A long-lived subscription to one Redis channel (SUBSCRIBE) or pattern
// (PSUBSCRIBE) that outlives restarts of the server.
//
// RunSubscription connects, subscribes and hands every message to
// `on_message` on the caller's thread. When the connection fails it reports
// the loss, waits with a growing back-off (reset by every confirmed
// subscription) and subscribes again; it never gives up on its own.
// Messages published while it is disconnected are lost: Redis keeps none.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/metrics/counter.h"
#include "pkg/redis/address.h"

namespace korvane::redis {

struct SubscriptionOptions {
  std::chrono::milliseconds min_backoff{100};
  std::chrono::milliseconds max_backoff{5000};
  std::chrono::milliseconds connect_timeout{2000};
  // Counts each subscription confirmed again after a lost connection; none:
  // nothing is counted.
  std::shared_ptr<metrics::Counter> reconnects{};
};

struct Subscription {
  // PSUBSCRIBE `name` when true, else SUBSCRIBE.
  bool pattern = false;
  std::string name{};
  // Every message: the channel it came on and its body.
  std::function<void(std::string_view channel, std::string_view message)> on_message{};
  // The server confirmed the subscription; `again` is false the first time.
  std::function<void(bool again)> on_subscribed{};
  // The connection failed (or never opened); the next try is in `retry_in`.
  std::function<void(const Error& err, std::chrono::milliseconds retry_in)> on_lost{};
};

// Runs until `ctx` is cancelled (also while Redis is down), then returns the
// context's error. The callbacks are optional and run on the caller's thread.
Error RunSubscription(const Context& ctx, const Address& address, const Subscription& subscription,
                      SubscriptionOptions options = {});

}  // namespace korvane::redis

// The relay of database mode: events that workers publish on the Redis
// channels "sse:<channel>" reach the streams of this process's hub.
//
// It subscribes to the pattern "sse:*" and sends each message's event to the
// hub channel named by the Redis channel without its prefix (a message on
// sse:user:42 goes to the streams of user:42). A message that is not a valid
// event is logged and skipped. When Redis goes away (restart, dropped
// connection) the relay logs it, waits with growing back-off and subscribes
// again; it never gives up on its own. Events published while it is
// disconnected are lost (clients can poll job status).
#pragma once

#include <chrono>

#include "pkg/context/context.h"
#include "pkg/logging/logger.h"
#include "pkg/realtime/hub.h"
#include "pkg/redis/address.h"
#include "pkg/redis/subscription.h"

namespace korvane::realtime {

inline constexpr std::string_view kRelayPattern = "sse:*";

// Back-off and connect timeout of the subscription.
using RelayOptions = redis::SubscriptionOptions;

// Runs on the caller's thread until `ctx` is cancelled, then returns the
// context's error. Logs "SSE Redis subscriber started" (with `pattern`) on
// every successful subscription.
Error RunSSESubscriber(const Context& ctx, const redis::Address& address, SSEHub& hub, const logging::Logger& logger,
                       RelayOptions options = {});

}  // namespace korvane::realtime

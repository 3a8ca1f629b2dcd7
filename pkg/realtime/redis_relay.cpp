#include "pkg/realtime/redis_relay.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "pkg/realtime/redis_publisher.h"
#include "pkg/redis/connection.h"

namespace korvane::realtime {

namespace {

// Hands one pattern message to the hub.
void Deliver(const redis::Reply& reply, SSEHub& hub, const logging::Logger& logger) {
  const std::string& redis_channel = reply.elements[2].text;
  std::string_view channel = redis_channel;
  if (channel.starts_with(kRedisChannelPrefix)) channel.remove_prefix(kRedisChannelPrefix.size());
  Result<SSEEvent> event = EventFromJSON(reply.elements[3].text);
  if (!event) {
    logger.Error("failed to parse SSE event from Redis", {{"channel", channel}, {"error", event.error()}});
    return;
  }
  hub.SendToChannel(channel, std::move(*event));
}

// One subscription: runs until the connection fails (its error) or the
// context ends (empty). `subscribed` is called once the server confirms.
Error Subscribe(const Context& ctx, int wake_fd, const redis::Address& address, SSEHub& hub,
                const logging::Logger& logger, const RelayOptions& options, const std::function<void()>& subscribed) {
  Result<std::unique_ptr<redis::Connection>> conn = redis::Connection::Open(address, options.connect_timeout);
  if (!conn) return conn.error();
  if (Error err = (*conn)->Send({"PSUBSCRIBE", kRelayPattern})) return err;
  for (;;) {
    if (ctx.Done()) return Error();
    Result<std::optional<redis::Reply>> buffered = (*conn)->BufferedReply();
    if (!buffered) return buffered.error();
    if (const std::optional<redis::Reply>& reply = *buffered) {
      if (reply->kind != redis::Reply::Kind::kArray || reply->elements.empty()) continue;
      const std::string& kind = reply->elements[0].text;
      if (kind == "pmessage" && reply->elements.size() == 4) {
        Deliver(*reply, hub, logger);
      } else if (kind == "psubscribe") {
        subscribed();
      }
      continue;
    }
    pollfd fds[2] = {{.fd = (*conn)->fd(), .events = POLLIN, .revents = 0},
                     {.fd = wake_fd, .events = POLLIN, .revents = 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return errors::Newf("poll: {}", std::strerror(errno));
    }
    if (fds[1].revents != 0) return Error();
    if (fds[0].revents != 0) {
      if (Error err = (*conn)->ReadSocket()) return err;
    }
  }
}

}  // namespace

Error RunSSESubscriber(const Context& ctx, const redis::Address& address, SSEHub& hub, const logging::Logger& logger,
                       RelayOptions options) {
  int wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) return errors::Newf("eventfd: {}", std::strerror(errno));
  CancelRegistration on_cancel = ctx.OnCancel([wake_fd] {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd, &one, sizeof(one));
  });

  std::chrono::milliseconds backoff = options.min_backoff;
  bool ever_subscribed = false;
  while (!ctx.Done()) {
    Error err = Subscribe(ctx, wake_fd, address, hub, logger, options, [&] {
      backoff = options.min_backoff;
      if (!ever_subscribed) {
        logger.Info("SSE Redis subscriber started", {{"pattern", kRelayPattern}});
      } else {
        logger.Info("SSE Redis subscriber reconnected", {{"pattern", kRelayPattern}});
      }
      ever_subscribed = true;
    });
    if (ctx.Done()) break;
    logger.Warn("SSE Redis subscriber disconnected", {{"error", err}, {"retry_in", backoff}});
    ctx.WaitFor(backoff);
    backoff = std::min(backoff * 2, options.max_backoff);
  }
  logger.Info("SSE Redis subscriber stopping");
  on_cancel.Reset();
  close(wake_fd);
  return ctx.Err();
}

}  // namespace korvane::realtime

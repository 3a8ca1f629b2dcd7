#include "pkg/redis/subscription.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "pkg/redis/connection.h"

namespace korvane::redis {

namespace {

// One connection's subscription: runs until the connection fails (its error)
// or the context ends (empty). `wake_fd` becomes readable on cancellation.
Error SubscribeOnce(const Context& ctx, int wake_fd, const Address& address, const Subscription& subscription,
                    const SubscriptionOptions& options, const std::function<void()>& confirmed) {
  Result<std::unique_ptr<Connection>> conn = Connection::Open(address, options.connect_timeout);
  if (!conn) return conn.error();
  const std::string_view command = subscription.pattern ? "PSUBSCRIBE" : "SUBSCRIBE";
  const std::string_view confirmation = subscription.pattern ? "psubscribe" : "subscribe";
  const std::string_view message = subscription.pattern ? "pmessage" : "message";
  // ["message", channel, body] or ["pmessage", pattern, channel, body].
  const size_t message_size = subscription.pattern ? 4 : 3;
  if (Error err = (*conn)->Send({command, subscription.name})) return err;
  for (;;) {
    if (ctx.Done()) return Error();
    Result<std::optional<Reply>> buffered = (*conn)->BufferedReply();
    if (!buffered) return buffered.error();
    if (const std::optional<Reply>& reply = *buffered) {
      if (reply->kind != Reply::Kind::kArray || reply->elements.empty()) continue;
      const std::string& kind = reply->elements[0].text;
      if (kind == message && reply->elements.size() == message_size) {
        if (subscription.on_message) {
          subscription.on_message(reply->elements[message_size - 2].text, reply->elements[message_size - 1].text);
        }
      } else if (kind == confirmation) {
        confirmed();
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

// An eventfd shared by the subscription loop and its cancellation callback.
// The callback may still be writing on the cancelling thread after the loop
// has ended, so the descriptor is closed only when both have let go of it
// (never while a write is on its way, and never so that the number, reused
// by then, would take that write).
class WakeFd {
 public:
  explicit WakeFd(int fd) : fd_(fd) {}
  ~WakeFd() { close(fd_); }
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;

  int fd() const { return fd_; }
  void Signal() const {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof(one));
  }

 private:
  const int fd_;
};

}  // namespace

Error RunSubscription(const Context& ctx, const Address& address, const Subscription& subscription,
                      SubscriptionOptions options) {
  const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return errors::Newf("eventfd: {}", std::strerror(errno));
  const auto wake = std::make_shared<const WakeFd>(fd);
  CancelRegistration on_cancel = ctx.OnCancel([wake] { wake->Signal(); });

  std::chrono::milliseconds backoff = options.min_backoff;
  bool ever_subscribed = false;
  while (!ctx.Done()) {
    Error err = SubscribeOnce(ctx, wake->fd(), address, subscription, options, [&] {
      backoff = options.min_backoff;
      if (ever_subscribed && options.reconnects) options.reconnects->Inc();
      if (subscription.on_subscribed) subscription.on_subscribed(ever_subscribed);
      ever_subscribed = true;
    });
    if (ctx.Done()) break;
    if (subscription.on_lost) subscription.on_lost(err, backoff);
    ctx.WaitFor(backoff);
    backoff = std::min(backoff * 2, options.max_backoff);
  }
  on_cancel.Reset();
  return ctx.Err();
}

}  // namespace korvane::redis

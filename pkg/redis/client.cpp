#include "pkg/redis/client.h"

namespace korvane::redis {

Result<Reply> Client::Do(const Context& ctx, const std::vector<std::string_view>& args) {
  if (Error err = ctx.Err()) return Fail(err);
  std::lock_guard lock(mu_);
  // A kept connection may have been cut since its last use (server restart):
  // one more try on a fresh connection then.
  for (int attempt = 0; attempt < 2; attempt++) {
    bool reused = conn_ != nullptr;
    if (!conn_) {
      Result<std::unique_ptr<Connection>> opened = Connection::Open(address_, timeout_);
      if (!opened) return Fail(opened.error());
      conn_ = std::move(*opened);
    }
    Result<Reply> reply = conn_->Command(args);
    if (reply || !conn_->failed()) return reply;
    conn_.reset();
    if (!reused) return reply;
  }
  return Fail(errors::New("redis: unreachable"));
}

Error Client::Ping(const Context& ctx) {
  Result<Reply> reply = Do(ctx, {"PING"});
  if (!reply) return reply.error();
  return Error();
}

Result<int64_t> Client::Publish(const Context& ctx, std::string_view channel, std::string_view message) {
  Result<Reply> reply = Do(ctx, {"PUBLISH", channel, message});
  if (!reply) return Fail(reply.error());
  return static_cast<int64_t>(reply->integer);
}

}  // namespace korvane::redis

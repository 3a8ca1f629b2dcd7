/*
 * Runs the client's commands over one kept connection. The public commands build an argument list
 * and pass it to Do, which opens the connection on demand and holds the lock for the whole round
 * trip, so concurrent callers take turns.
 */
#include "pkg/redis/client.h"

#include <algorithm>
#include <string>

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
    // An error reply from the server leaves failed() false, so it is returned at once and the
    // connection is kept.
    if (reply || !conn_->failed()) return reply;
    conn_.reset();
    // A connection opened in this same call gets no second try.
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

Error Client::SetWithTTL(const Context& ctx, std::string_view key, std::string_view value,
                         std::chrono::milliseconds ttl) {
  // Redis refuses an expiry of zero, so a ttl of 0 is sent as "1".
  const std::string millis = std::to_string(std::max<int64_t>(ttl.count(), 1));
  Result<Reply> reply = Do(ctx, {"SET", key, value, "PX", millis});
  if (!reply) return reply.error();
  return Error();
}

Result<std::optional<std::string>> Client::GetDel(const Context& ctx, std::string_view key) {
  Result<Reply> reply = Do(ctx, {"GETDEL", key});
  if (!reply) return Fail(reply.error());
  // Keeps a missing key apart from a key that holds an empty string.
  if (reply->kind == Reply::Kind::kNil) return std::optional<std::string>();
  return std::optional<std::string>(std::move(reply->text));
}

}  // namespace korvane::redis

/*
 * Wraps a hiredis context: Open connects, signs in and selects the database, and Command is Send
 * followed by a blocking read of one reply. A subscriber instead calls Send once, then alternates
 * BufferedReply, which parses what has already arrived, with ReadSocket, which brings in more
 * bytes. Replies are copied into Reply values, so no hiredis memory leaves this code.
 */
#include "pkg/redis/connection.h"

#include <optional>

#include <hiredis/hiredis.h>

namespace korvane::redis {

namespace {

timeval ToTimeval(std::chrono::milliseconds d) {
  // 2500 ms becomes 2 s and 500000 us; the microsecond part stays below one second.
  return timeval{.tv_sec = static_cast<time_t>(d.count() / 1000), .tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000)};
}

Result<Reply> Convert(const redisReply* r) {
  Reply out;
  switch (r->type) {
    case REDIS_REPLY_ERROR:
      return Fail(errors::New(std::string(r->str, r->len)));
    case REDIS_REPLY_STATUS:
    case REDIS_REPLY_STRING:
      out.kind = Reply::Kind::kText;
      out.text.assign(r->str, r->len);
      return out;
    case REDIS_REPLY_INTEGER:
      out.kind = Reply::Kind::kInteger;
      out.integer = r->integer;
      return out;
    case REDIS_REPLY_ARRAY:
      out.kind = Reply::Kind::kArray;
      for (size_t i = 0; i < r->elements; i++) {
        Result<Reply> element = Convert(r->element[i]);
        // One error element makes the whole array fail, at whatever depth it is nested.
        if (!element) return element;
        out.elements.push_back(std::move(*element));
      }
      return out;
    // A nil reply ends here: `out` still has its default kind, kNil. Reply types without a case
    // above come out the same way.
    default:
      return out;
  }
}

struct ReplyDeleter {
  void operator()(void* r) const { freeReplyObject(r); }
};
using ReplyPtr = std::unique_ptr<void, ReplyDeleter>;

}  // namespace

Result<std::unique_ptr<Connection>> Connection::Open(const Address& address, std::chrono::milliseconds timeout) {
  redisContext* c = redisConnectWithTimeout(address.host.c_str(), address.port, ToTimeval(timeout));
  if (c == nullptr) return Fail(errors::New("redis: cannot allocate a connection"));
  // Takes ownership before the error check, so that every early return below frees the context
  // through the destructor.
  std::unique_ptr<Connection> conn(new Connection(c));
  if (c->err != 0) return Fail(conn->ContextError("connect"));
  redisSetTimeout(c, ToTimeval(timeout));
  redisEnableKeepAlive(c);
  // AUTH has to come before SELECT, since a server that requires a password refuses other commands
  // until then. Without a username the one-argument form signs in the default user.
  if (!address.password.empty()) {
    std::vector<std::string_view> auth = {"AUTH"};
    if (!address.username.empty()) auth.push_back(address.username);
    auth.push_back(address.password);
    // The server's answer never echoes the password.
    if (auto r = conn->Command(auth); !r) return Fail(errors::Wrap("redis: auth: {}", r.error()));
  }
  // A new connection starts in database 0, so no SELECT is needed for it.
  if (address.db != 0) {
    std::string db = std::to_string(address.db);
    if (auto r = conn->Command({"SELECT", db}); !r) return Fail(errors::Wrap("redis: select: {}", r.error()));
  }
  return conn;
}

Connection::~Connection() { redisFree(c_); }

int Connection::fd() const { return c_->fd; }
bool Connection::failed() const { return c_->err != 0; }

Error Connection::ContextError(std::string_view what) const {
  return errors::Newf("redis: {}: {}", what, c_->errstr[0] != '\0' ? c_->errstr : "connection failed");
}

Error Connection::Send(const std::vector<std::string_view>& args) {
  std::vector<const char*> argv;
  std::vector<size_t> lengths;
  for (std::string_view a : args) {
    argv.push_back(a.data());
    // Explicit lengths let arguments hold zero bytes and spare them a terminator, which a
    // string_view does not promise.
    lengths.push_back(a.size());
  }
  if (redisAppendCommandArgv(c_, static_cast<int>(args.size()), argv.data(), lengths.data()) != REDIS_OK) {
    return ContextError("send");
  }
  int done = 0;
  // The append above only fills the output buffer; one write may send just part of it, so this
  // repeats until the buffer is empty.
  while (!done) {
    if (redisBufferWrite(c_, &done) != REDIS_OK) return ContextError("send");
  }
  return Error();
}

Result<Reply> Connection::Command(const std::vector<std::string_view>& args) {
  if (Error err = Send(args)) return Fail(err);
  void* raw = nullptr;
  if (redisGetReply(c_, &raw) != REDIS_OK || raw == nullptr) return Fail(ContextError("read"));
  // Frees the reply on return, after Convert has copied it.
  ReplyPtr reply(raw);
  return Convert(static_cast<redisReply*>(raw));
}

Result<std::optional<Reply>> Connection::BufferedReply() {
  void* raw = nullptr;
  if (redisGetReplyFromReader(c_, &raw) != REDIS_OK) return Fail(ContextError("read"));
  // No complete reply yet; a partial one stays in the reader until ReadSocket adds the rest.
  if (raw == nullptr) return std::optional<Reply>();
  ReplyPtr reply(raw);
  Result<Reply> converted = Convert(static_cast<redisReply*>(raw));
  if (!converted) return Fail(converted.error());
  return std::optional<Reply>(std::move(*converted));
}

Error Connection::ReadSocket() {
  if (redisBufferRead(c_) != REDIS_OK) return ContextError("read");
  return Error();
}

}  // namespace korvane::redis

// One connection to a Redis server over hiredis: connect with a timeout,
// sign in, choose the database, run commands. Not thread-safe: one owner.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/error.h"
#include "pkg/redis/address.h"

struct redisContext;
struct redisReply;

namespace korvane::redis {

// A reply, simplified: status and bulk texts in `text`, integers in
// `integer`, arrays in `elements`. Server errors are returned as Error.
struct Reply {
  enum class Kind { kNil, kText, kInteger, kArray };
  Kind kind = Kind::kNil;
  std::string text{};
  long long integer = 0;
  std::vector<Reply> elements{};
};

class Connection {
 public:
  // Connects, then AUTH and SELECT as the address asks. `timeout` bounds the
  // connect and every later command.
  static Result<std::unique_ptr<Connection>> Open(const Address& address, std::chrono::milliseconds timeout);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends the command and waits for its reply. A failed connection stays
  // failed: open a new one.
  Result<Reply> Command(const std::vector<std::string_view>& args);
  // Sends the command without waiting (for subscriptions).
  Error Send(const std::vector<std::string_view>& args);
  // A reply already received, if any, without blocking.
  Result<std::optional<Reply>> BufferedReply();
  // Reads what the socket holds into the reply buffer (after poll says it is
  // readable). Fails when the server closed the connection.
  Error ReadSocket();
  int fd() const;
  bool failed() const;

 private:
  explicit Connection(redisContext* c) : c_(c) {}
  Error ContextError(std::string_view what) const;
  redisContext* c_;
};

}  // namespace korvane::redis

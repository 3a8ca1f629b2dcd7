// Client: commands to one Redis server from any thread (PING, PUBLISH, SET,
// GETDEL). One connection, used under a lock; a connection that failed is
// replaced on the next call, so the client works again once the server is
// back. A command whose kept connection turns out to be cut is sent once
// more on a fresh one.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/redis/address.h"
#include "pkg/redis/connection.h"

namespace korvane::redis {

inline constexpr std::chrono::milliseconds kDefaultTimeout{2000};

class Client {
 public:
  explicit Client(Address address, std::chrono::milliseconds timeout = kDefaultTimeout)
      : address_(std::move(address)), timeout_(timeout) {}

  Error Ping(const Context& ctx);
  // The number of subscribers that received the message.
  Result<int64_t> Publish(const Context& ctx, std::string_view channel, std::string_view message);
  // SET key value PX ttl: the key holds the value for `ttl` (at least 1 ms).
  Error SetWithTTL(const Context& ctx, std::string_view key, std::string_view value, std::chrono::milliseconds ttl);
  // GETDEL key (Redis 6.2 and later): the value, removed in the same step;
  // nullopt when the key does not exist.
  Result<std::optional<std::string>> GetDel(const Context& ctx, std::string_view key);

  const Address& address() const { return address_; }

 private:
  Result<Reply> Do(const Context& ctx, const std::vector<std::string_view>& args);

  Address address_;
  std::chrono::milliseconds timeout_;
  std::mutex mu_;
  std::unique_ptr<Connection> conn_;  // guarded by mu_
};

}  // namespace korvane::redis

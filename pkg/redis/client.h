// Client: commands to one Redis server from any thread (PING, PUBLISH). One
// connection, used under a lock; a connection that failed is replaced on the
// next call, so the client works again once the server is back.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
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

  const Address& address() const { return address_; }

 private:
  Result<Reply> Do(const Context& ctx, const std::vector<std::string_view>& args);

  Address address_;
  std::chrono::milliseconds timeout_;
  std::mutex mu_;
  std::unique_ptr<Connection> conn_;  // guarded by mu_
};

}  // namespace korvane::redis

#include "test/support/shared_servers.h"

#include <memory>
#include <mutex>

namespace korvane::testsupport {

namespace {

template <class Server>
Result<Server*> Shared() {
  static std::mutex mu;
  static std::unique_ptr<Server> server;
  static Error failure;
  std::lock_guard lock(mu);
  if (!server && !failure) {
    auto started = Server::Start();
    if (started) {
      server = std::move(*started);
    } else {
      failure = started.error();
    }
  }
  if (failure) return Fail(failure);
  return server.get();
}

}  // namespace

Result<PostgresServer*> SharedPostgres() { return Shared<PostgresServer>(); }
Result<RedisServer*> SharedRedis() { return Shared<RedisServer>(); }

Result<std::string> FreshDatabase() {
  Result<PostgresServer*> server = SharedPostgres();
  if (!server) return Fail(server.error());
  return (*server)->NewDatabase();
}

}  // namespace korvane::testsupport

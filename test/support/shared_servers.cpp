/*
 * Keeps lazily started servers in function-local statics and builds databases and pools on top of
 * them. Each step passes the error of the one below upwards.
 */
#include "test/support/shared_servers.h"

#include <memory>
#include <mutex>

namespace korvane::testsupport {

namespace {

template <class Server>
Result<Server*> Shared() {
  // Every Server type gets its own set of these statics, so PostgreSQL and Redis start and fail
  // independently.
  static std::mutex mu;
  static std::unique_ptr<Server> server;
  static Error failure;
  std::lock_guard lock(mu);
  // A failed start is remembered, so later tests get the same error at once without going through
  // the retries again.
  if (!server && !failure) {
    auto started = Server::Start();
    if (started) {
      server = std::move(*started);
    } else {
      failure = started.error();
    }
  }
  if (failure) return Fail(failure);
  // The static keeps ownership; callers must not delete the pointer.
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

Result<TestDatabase> FreshDatabasePool(database::Options options) {
  Result<std::string> url = FreshDatabase();
  if (!url) return Fail(url.error());
  Result<std::shared_ptr<database::Pool>> pool = database::Connect(Context::Background(), *url, options);
  if (!pool) return Fail(pool.error());
  return TestDatabase{.url = *url, .pool = *pool};
}

}  // namespace korvane::testsupport

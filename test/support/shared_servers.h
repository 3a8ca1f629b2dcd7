// One throwaway PostgreSQL and one Redis per test process, started on first
// use and stopped at exit. Each test takes a fresh database of its own.
#pragma once

#include <memory>
#include <string>

#include "pkg/database/pool.h"
#include "pkg/errors/error.h"
#include "test/support/postgres_server.h"
#include "test/support/redis_server.h"

namespace korvane::testsupport {

// The process's PostgreSQL server (started on the first call).
Result<PostgresServer*> SharedPostgres();
// The URL of a new empty database on it.
Result<std::string> FreshDatabase();
// A new empty database and a pool connected to it.
struct TestDatabase {
  std::string url;
  std::shared_ptr<database::Pool> pool;
};
Result<TestDatabase> FreshDatabasePool(database::Options options = {});

// The process's Redis server (started on the first call).
Result<RedisServer*> SharedRedis();

}  // namespace korvane::testsupport

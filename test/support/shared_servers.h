// One throwaway PostgreSQL and one Redis per test process, started on first
// use and stopped at exit. Each test takes a fresh database of its own.
#pragma once

#include <string>

#include "pkg/errors/error.h"
#include "test/support/postgres_server.h"
#include "test/support/redis_server.h"

namespace korvane::testsupport {

// The process's PostgreSQL server (started on the first call).
Result<PostgresServer*> SharedPostgres();
// The URL of a new empty database on it.
Result<std::string> FreshDatabase();
// The process's Redis server (started on the first call).
Result<RedisServer*> SharedRedis();

}  // namespace korvane::testsupport

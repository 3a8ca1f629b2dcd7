// GoogleTest fixtures of the database-mode tests. Header-only; a test links
// korvane_testservers.
//
// FreshDatabaseTest: a fresh empty database on the process's shared
// PostgreSQL server and a pool on it; cheap, for tests of one package.
//
// OwnServersTest: a PostgreSQL server with a fresh database and a Redis
// server that belong to this test alone, so that it may stop and restart
// them; for tests that run the service's processes.
//
// A derived SetUp calls the fixture's SetUp first and returns when it failed:
//
//   void SetUp() override {
//     FreshDatabaseTest::SetUp();
//     if (HasFatalFailure()) return;
//     ...
//   }
#pragma once

#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "pkg/database/pool.h"
#include "test/support/postgres_server.h"
#include "test/support/redis_server.h"
#include "test/support/shared_servers.h"

namespace korvane::testsupport {

class FreshDatabaseTest : public ::testing::Test {
 protected:
  explicit FreshDatabaseTest(database::Options options = {}) : options_(options) {}

  void SetUp() override {
    auto db = FreshDatabasePool(options_);
    ASSERT_TRUE(db) << db.error().message();
    url_ = db->url;
    pool_ = db->pool;
  }

  std::string url_;
  std::shared_ptr<database::Pool> pool_;

 private:
  database::Options options_;
};

class OwnServersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pg = PostgresServer::Start();
    ASSERT_TRUE(pg) << pg.error().message();
    pg_ = std::move(*pg);
    auto url = pg_->NewDatabase();
    ASSERT_TRUE(url) << url.error().message();
    database_url_ = *url;
    auto redis = RedisServer::Start();
    ASSERT_TRUE(redis) << redis.error().message();
    redis_ = std::move(*redis);
  }

  std::unique_ptr<PostgresServer> pg_;
  std::unique_ptr<RedisServer> redis_;
  std::string database_url_;
};

}  // namespace korvane::testsupport

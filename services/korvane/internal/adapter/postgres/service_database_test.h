// The fixture of the relational repository tests: a fresh database with the
// service's migrations applied, and a pool on it.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "pkg/database/migrations.h"
#include "services/korvane/internal/domain/time.h"
#include "services/korvane/migrations.h"
#include "test/support/shared_servers.h"

namespace korvane::adapter::postgres {

class ServiceDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = testsupport::FreshDatabasePool();
    ASSERT_TRUE(db) << db.error().message();
    url_ = db->url;
    pool_ = db->pool;
    ASSERT_FALSE(database::RunMigrations(Context::Background(), pool_.get(), migrations::ServiceMigrations(),
                                         migrations::kDir));
  }

  // Whole microseconds: the precision of the columns.
  domain::Time now_ = std::chrono::floor<std::chrono::microseconds>(domain::SystemNow());
  std::string url_;
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace korvane::adapter::postgres

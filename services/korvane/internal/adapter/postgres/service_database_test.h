// The fixture of the relational repository tests: a fresh database with the
// service's migrations applied, and a pool on it.
#pragma once

#include <chrono>

#include <gtest/gtest.h>

#include "pkg/database/migrations.h"
#include "services/korvane/internal/domain/time.h"
#include "services/korvane/migrations.h"
#include "test/support/database_fixtures.h"

namespace korvane::adapter::postgres {

class ServiceDatabaseTest : public testsupport::FreshDatabaseTest {
 protected:
  void SetUp() override {
    FreshDatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(database::RunMigrations(Context::Background(), pool_.get(), migrations::ServiceMigrations(),
                                         migrations::kDir));
  }

  // Whole microseconds: the precision of the columns.
  domain::Time now_ = std::chrono::floor<std::chrono::microseconds>(domain::SystemNow());
};

}  // namespace korvane::adapter::postgres

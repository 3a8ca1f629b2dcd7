#include "pkg/database/migrations.h"

#include <thread>

#include <gtest/gtest.h>
#include <pqxx/nontransaction>
#include <pqxx/result>

#include "test/support/database_fixtures.h"

namespace korvane::database {
namespace testdata {
const embed::FileSet& Migrations();
}

namespace {

const Context ctx;

class MigrationsTest : public testsupport::FreshDatabaseTest {
 protected:
  std::vector<std::string> Query(const std::string& sql) {
    std::vector<std::string> rows;
    Error err = pool_->Run(ctx, [&](pqxx::connection_base& c) {
      pqxx::nontransaction tx(c);
      for (const auto& row : tx.exec(sql)) rows.push_back(row[0].is_null() ? "NULL" : row[0].c_str());
    });
    EXPECT_FALSE(err) << err.message();
    return rows;
  }

  bool TableExists(const std::string& name) {
    return Query("SELECT to_regclass('" + name + "') IS NOT NULL")[0] == "t";
  }
};

TEST_F(MigrationsTest, AppliesSqlFilesInOrderOnceEach) {
  ASSERT_FALSE(RunMigrations(ctx, pool_.get(), testdata::Migrations(), "testdata/good"));
  EXPECT_EQ(Query("SELECT filename FROM schema_migrations ORDER BY filename"),
            (std::vector<std::string>{"001_first.sql", "002_second.sql"}));
  EXPECT_FALSE(TableExists("must_not_exist")) << "files in sub-directories are not migrations";
  std::vector<std::string> stamps = Query("SELECT applied_at::TEXT FROM schema_migrations ORDER BY filename");

  // A second start finds everything applied (re-running 001 would fail on
  // its INSERT).
  ASSERT_FALSE(RunMigrations(ctx, pool_.get(), testdata::Migrations(), "testdata/good"));
  EXPECT_EQ(Query("SELECT applied_at::TEXT FROM schema_migrations ORDER BY filename"), stamps);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM first_table")[0], "1");
}

TEST_F(MigrationsTest, ARecordedNameWithoutAFileIsLeftAlone) {
  // Another set's file, or one this set no longer ships, applied earlier.
  Query("CREATE TABLE schema_migrations (filename VARCHAR(255) PRIMARY KEY, applied_at TIMESTAMPTZ DEFAULT NOW()); "
        "INSERT INTO schema_migrations (filename) VALUES ('001_retired.sql') RETURNING filename");
  ASSERT_FALSE(RunMigrations(ctx, pool_.get(), testdata::Migrations(), "testdata/good"));
  ASSERT_FALSE(RunMigrations(ctx, pool_.get(), testdata::Migrations(), "testdata/good"));
  EXPECT_EQ(Query("SELECT filename FROM schema_migrations ORDER BY filename"),
            (std::vector<std::string>{"001_first.sql", "001_retired.sql", "002_second.sql"}));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM first_table")[0], "1");
}

TEST_F(MigrationsTest, AFailingFileStopsTheRunAndLeavesNothingOfItself) {
  Error err = RunMigrations(ctx, pool_.get(), testdata::Migrations(), "testdata/bad");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.message().starts_with("failed to run migration 002_broken.sql: failed to execute migration: "))
      << err.message();
  EXPECT_EQ(Query("SELECT filename FROM schema_migrations"), (std::vector<std::string>{"001_first.sql"}));
  EXPECT_TRUE(TableExists("first_table"));
  EXPECT_FALSE(TableExists("half_done")) << "the failing file's own statements roll back";
  EXPECT_FALSE(TableExists("after_broken")) << "later files are not tried";

  // The next start retries from the failing file.
  err = RunMigrations(ctx, pool_.get(), testdata::Migrations(), "testdata/bad");
  EXPECT_TRUE(err.message().starts_with("failed to run migration 002_broken.sql: ")) << err.message();
}

TEST_F(MigrationsTest, MissingPoolOrDirectoryIsAnError) {
  EXPECT_EQ(RunMigrations(ctx, nullptr, testdata::Migrations(), "testdata/good").message(), "database pool is required");
  Error err = RunMigrations(ctx, pool_.get(), testdata::Migrations(), "testdata/absent");
  EXPECT_TRUE(err.message().starts_with("failed to read migrations directory: ")) << err.message();
}

TEST_F(MigrationsTest, InstancesStartingTogetherDoNotFailEachOther) {
  constexpr int kInstances = 6;
  std::vector<std::shared_ptr<Pool>> pools;
  for (int i = 0; i < kInstances; i++) pools.push_back(*Connect(ctx, url_, {}));
  std::vector<Error> results(kInstances);
  std::vector<std::thread> starters;
  for (int i = 0; i < kInstances; i++) {
    starters.emplace_back([&, i] { results[i] = RunMigrations(ctx, pools[i].get(), testdata::Migrations(), "testdata/good"); });
  }
  for (auto& t : starters) t.join();
  for (const Error& err : results) EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(Query("SELECT COUNT(*) FROM schema_migrations")[0], "2");
  // Nobody holds the lock afterwards.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory'")[0], "0");
}

}  // namespace
}  // namespace korvane::database

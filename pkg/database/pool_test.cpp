#include "pkg/database/pool.h"

#include <thread>

#include <gtest/gtest.h>
#include <pqxx/nontransaction>

#include "pkg/database/errors.h"
#include "pkg/httperror/http_error.h"
#include "test/e2e/process.h"
#include "test/support/postgres_server.h"

namespace korvane::database {
namespace {

using namespace std::chrono_literals;

const Context ctx;

Error Exec(Pool& pool, const std::string& sql) {
  return pool.Run(ctx, [&](pqxx::connection_base& c) {
    pqxx::nontransaction tx(c);
    tx.exec(sql);
  });
}

TEST(DatabaseConnectTest, RefusesWithoutAURLAndReportsAnUnreachableServer) {
  EXPECT_EQ(Connect(ctx, "", {}).error().message(), "database URL is required");
  std::string url = "postgres://app:s3cret@127.0.0.1:" + std::to_string(e2e::FreePort()) + "/x?sslmode=disable";
  auto pool = Connect(ctx, url, {});
  ASSERT_FALSE(pool);
  EXPECT_TRUE(pool.error().message().starts_with("failed to connect to database: ")) << pool.error().message();
  EXPECT_EQ(pool.error().message().find("s3cret"), std::string::npos);
}

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = testsupport::PostgresServer::Start();
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
  }
  std::unique_ptr<testsupport::PostgresServer> server_;
};

TEST_F(PoolTest, AppliesDefaultsAndMasksTheURL) {
  auto pool = Connect(ctx, server_->URL("postgres"), {});
  ASSERT_TRUE(pool) << pool.error().message();
  EXPECT_EQ((*pool)->options().max_open_conns, 25);
  EXPECT_EQ((*pool)->options().max_idle_conns, 5);
  EXPECT_EQ((*pool)->options().conn_max_lifetime, std::chrono::minutes(5));
  EXPECT_EQ((*pool)->URL().find("postgres:****@"), 11u) << (*pool)->URL();
  EXPECT_EQ((*pool)->Stats().open, 1);
}

TEST_F(PoolTest, CarriesTheSQLStateOfAFailedStatement) {
  auto pool = *Connect(ctx, server_->URL("postgres"), {});
  ASSERT_FALSE(Exec(*pool, "CREATE TABLE t (id INT PRIMARY KEY); INSERT INTO t VALUES (1)"));
  Error dup = Exec(*pool, "INSERT INTO t VALUES (1)");
  EXPECT_TRUE(IsUniqueViolation(dup)) << dup.message();
  Error syntax = Exec(*pool, "SELEC 1");
  EXPECT_EQ(SQLState(syntax), "42601");
  EXPECT_FALSE(IsUniqueViolation(syntax));
  // The connection that saw the errors is still good.
  EXPECT_FALSE(pool->Ping(ctx));
}

TEST_F(PoolTest, BoundedWaitAnswersServiceUnavailable) {
  auto pool = *Connect(ctx, server_->URL("postgres"), {.max_open_conns = 1, .max_wait = 100ms});
  std::atomic<bool> holding{false}, release{false};
  std::thread holder([&] {
    Error err = pool->Run(ctx, [&](pqxx::connection_base&) {
      holding = true;
      while (!release) std::this_thread::sleep_for(1ms);
    });
    EXPECT_FALSE(err);
  });
  while (!holding) std::this_thread::sleep_for(1ms);
  Error err = pool->Ping(ctx);
  EXPECT_TRUE(errors::Is(err, ErrPoolExhausted));
  const httperror::HTTPError* answer = httperror::AsHTTPError(err);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->status(), 503);

  // A cancelled caller stops waiting too.
  auto [cancelled, cancel] = WithCancel(ctx);
  cancel();
  EXPECT_TRUE(errors::Is(pool->Ping(cancelled), errors::Canceled));

  release = true;
  holder.join();
  EXPECT_FALSE(pool->Ping(ctx));
  EXPECT_EQ(pool->Stats().open, 1);
}

TEST_F(PoolTest, RecoversAfterTheServerRestarts) {
  auto pool = *Connect(ctx, server_->URL("postgres"), {.max_open_conns = 4});
  // Several idle connections that the restart will cut.
  std::vector<std::thread> warm;
  for (int i = 0; i < 4; i++) {
    warm.emplace_back([&] {
      EXPECT_FALSE(pool->Run(ctx, [](pqxx::connection_base& c) { pqxx::nontransaction(c).exec("SELECT pg_sleep(0.05)"); }));
    });
  }
  for (auto& t : warm) t.join();

  server_->Stop();
  Error down = pool->Ping(ctx);
  ASSERT_TRUE(down);
  // Both answer 503 (their payloads match), but a dead server says so.
  EXPECT_TRUE(errors::Is(down, ErrUnavailable)) << down.message();
  EXPECT_EQ(down.message().find(ErrPoolExhausted.message()), std::string::npos)
      << "a dead server is an error, not a full pool";

  ASSERT_FALSE(server_->Restart());
  // Dead idle connections are replaced on the way out of the pool, so the
  // first request after the restart already succeeds.
  EXPECT_FALSE(pool->Ping(ctx));
  for (int i = 0; i < 8; i++) EXPECT_FALSE(pool->Ping(ctx));
  EXPECT_LE(pool->Stats().open, 4);
}

TEST_F(PoolTest, KeepsAtMostMaxIdleConnections) {
  auto pool = *Connect(ctx, server_->URL("postgres"), {.max_open_conns = 6, .max_idle_conns = 2});
  std::vector<std::thread> callers;
  for (int i = 0; i < 6; i++) {
    callers.emplace_back([&] { EXPECT_FALSE(Exec(*pool, "SELECT pg_sleep(0.1)")); });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(pool->Stats().idle, 2);
  EXPECT_EQ(pool->Stats().open, 2);
}

}  // namespace
}  // namespace korvane::database

// The workers table: a worker's row while it runs, and an API instance's
// reading of the table.
#include "pkg/queue/worker_registry.h"

#include <gtest/gtest.h>

#include "pkg/database/migrations.h"
#include "pkg/queue/consumer.h"
#include "pkg/queue/errors.h"
#include "pkg/queue/worker_fleet.h"
#include "test/support/database_fixtures.h"
#include "test/support/eventually.h"
#include "test/support/fake_clock.h"

namespace korvane::queue {
namespace {

using namespace std::chrono_literals;
using testsupport::Eventually;

const Context ctx;

// Gives each test a database with the migrations applied, and a way to read all worker rows.
class WorkerRegistryTest : public testsupport::FreshDatabaseTest {
 protected:
  void SetUp() override {
    FreshDatabaseTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // the migrations would run on a fixture that failed to set up.
    if (HasFatalFailure()) return;
    ASSERT_FALSE(database::RunMigrations(ctx, pool_.get(), Migrations(), kMigrationsDir));
  }

  std::vector<WorkerRecord> Rows(const WorkerRegistry& registry) {
    Result<std::vector<WorkerRecord>> rows = registry.List(ctx);
    // Not an ASSERT, which cannot be used in a function that returns a value. A failed read marks
    // the test as failed and yields no rows.
    EXPECT_TRUE(rows) << rows.error().message();
    return rows ? *rows : std::vector<WorkerRecord>{};
  }
};

TEST_F(WorkerRegistryTest, AWorkersRowAppearsRefreshesAndGoesWithIt) {
  auto registry = std::make_shared<WorkerRegistry>(pool_);
  // Rows of workers that died: one long ago is forgotten when a worker
  // starts, a recent one is kept (it still says the worker is down).
  testsupport::FakeClock past;
  // One hour and one minute ago, just beyond kForgetAfter.
  past.now = std::chrono::system_clock::now() - kForgetAfter - 1min;
  ASSERT_FALSE(WorkerRegistry(pool_, past.AsClock()).Register(ctx, {.id = "gone", .host = "h", .job_types = {"image"},
                                                                    .concurrency = 1, .heartbeat = 3s}));
  // Ten minutes is far beyond the 4 * 3 s = 12 s in which this row counts as live, but well within
  // the hour after which it may be forgotten.
  past.now = std::chrono::system_clock::now() - 10min;
  ASSERT_FALSE(WorkerRegistry(pool_, past.AsClock()).Register(ctx, {.id = "crashed", .host = "h",
                                                                    .job_types = {"image"}, .concurrency = 1,
                                                                    .heartbeat = 3s}));

  auto queue = std::make_shared<DBQueue>(pool_, logging::Logger());
  auto handler = [](const Context&, const Job&) { return Error(); };
  Consumer consumer(queue, {{"text", handler}, {"image", handler}}, logging::Logger(),
                    {.worker_id = "host-1-42", .host = "host-1", .registry = registry, .concurrency = 5,
                     .heartbeat = 50ms});
  consumer.Start();
  std::optional<WorkerRecord> first;
  // Has to be an ASSERT, because first is dereferenced from here on.
  ASSERT_TRUE(Eventually([&] {
    for (const WorkerRecord& row : Rows(*registry)) {
      if (row.id == "host-1-42") first = row;
    }
    return first.has_value();
  }, 30s));
  EXPECT_EQ(first->host, "host-1");
  // The types are expected in sorted order, although the handlers were listed with text first.
  EXPECT_EQ(first->job_types, (std::vector<std::string>{"image", "text"}));
  EXPECT_EQ(first->concurrency, 5);
  EXPECT_EQ(first->heartbeat, 50ms);
  // With a 50 ms heartbeat, live means seen less than 4 * 50 = 200 ms ago.
  EXPECT_TRUE(first->Live(std::chrono::system_clock::now()));
  EXPECT_TRUE(Eventually([&] {
    for (const WorkerRecord& row : Rows(*registry)) {
      // A later last_seen with the same started_at shows a refresh by the same run, not a new
      // start.
      if (row.id == "host-1-42" && row.last_seen > first->last_seen) return row.started_at == first->started_at;
    }
    return false;
  }, 30s)) << "refreshed with the heartbeats";
  std::vector<std::string> ids;
  for (const WorkerRecord& row : Rows(*registry)) ids.push_back(row.id);
  // List sorts by id, which fixes the order here. The row "gone" is absent because it was older
  // than the limit, while "crashed" was not.
  EXPECT_EQ(ids, (std::vector<std::string>{"crashed", "host-1-42"}));

  consumer.Stop();
  ids.clear();
  for (const WorkerRecord& row : Rows(*registry)) ids.push_back(row.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"crashed"})) << "a clean stop removes the row";
}

// Registry and fleet share one fake clock, so both the age of the cached rows and the liveness of
// workers change only when the test advances it. Counting from 0 s, the fleet reads the table at
// 0, 1, 4, 5 and 6 s.
TEST_F(WorkerRegistryTest, TheFleetRefusesATypeOnlyWhenWorkersAreRegisteredAndNoLiveOneHandlesIt) {
  testsupport::FakeClock clock;
  auto registry = std::make_shared<WorkerRegistry>(pool_, clock.AsClock());
  WorkerFleet fleet(registry, logging::Logger(), {.refresh = 1s});
  auto refused = [&](std::string_view type) {
    Error err = fleet.CanRun(ctx, type);
    return err ? err.message() : std::string();
  };

  EXPECT_EQ(refused("image"), "") << "no worker of ours registered: queue as always";

  ASSERT_FALSE(registry->Register(ctx, {.id = "w1", .host = "h", .job_types = {"image"}, .concurrency = 1,
                                        .heartbeat = 1s, .started_at = clock.now}));
  EXPECT_EQ(refused("image"), "") << "read at most once a second: the empty table still answers";
  // Exactly one refresh interval since the last read is enough for a new one, which finds w1, last
  // seen 1 s ago.
  clock.now += 1s;
  EXPECT_EQ(refused("image"), "");
  EXPECT_EQ(refused("text"), "no worker can run text jobs");
  // The helper keeps only the message, so the kind of error is checked separately.
  EXPECT_TRUE(errors::Is(fleet.CanRun(ctx, "text"), ErrNoWorker));

  // Silent for four heartbeats: dead.
  clock.now += 3s;
  // w1 was last seen at 0 s and it is now 4 s. The comparison in Live is strict, so 4 s is no
  // longer within 4 * 1 s.
  EXPECT_EQ(refused("image"), "no worker can run image jobs");
  ASSERT_FALSE(registry->Register(ctx, {.id = "w2", .host = "h", .job_types = {"image", "text"}, .concurrency = 1,
                                        .heartbeat = 1s, .started_at = clock.now}));
  // Without this step the fleet would answer from the rows it read at 4 s, which hold only the
  // dead w1.
  clock.now += 1s;
  // w1 is still dead, so it is w2 that answers for both types.
  EXPECT_EQ(refused("image"), "");
  EXPECT_EQ(refused("text"), "");

  ASSERT_FALSE(registry->Deregister(ctx, "w1"));
  ASSERT_FALSE(registry->Deregister(ctx, "w2"));
  // Makes the fleet read again; its cached rows still hold w2, which would count as live.
  clock.now += 1s;
  EXPECT_EQ(refused("image"), "") << "every worker stopped cleanly: the table is empty again";
}

}  // namespace
}  // namespace korvane::queue

/*
 * Runs DBQueue against a real database: the fixture applies the queue's migrations to a fresh one,
 * then the tests drive jobs through enqueue, claim, completion, failure, requeue and expiry and
 * read the rows back. Time comes from a clock the tests move by hand, so ages, back-offs and
 * retention are checked to the second without sleeping; a few tests that do not depend on time
 * leave the default clock in place. Tests that need a cap, a hook, metrics or a retention build
 * their own DBQueue over the same pool. Raw SQL stands in for other producers and workers, and
 * counts rows where the queue offers no call for it. An Error is true when something failed and a
 * Result is true when it holds a value, so ASSERT_FALSE around an Ack means that it succeeded.
 */
#include "pkg/queue/db_queue.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <pqxx/nontransaction>
#include <pqxx/result>

#include "pkg/database/migrations.h"
#include "pkg/database/values.h"
#include "pkg/queue/depth_cache.h"
#include "pkg/queue/errors.h"
#include "test/support/database_fixtures.h"

namespace korvane::queue {
namespace {

using namespace std::chrono_literals;

const Context ctx;

// Gives a test an empty, migrated jobs table and a queue on a clock that stands still until
// Advance is called. Two rows enqueued without an Advance between them therefore have the same
// creation time.
class DBQueueTest : public testsupport::FreshDatabaseTest {
 protected:
  // Sixteen connections leave room for the eight threads of the concurrent claiming test to hold
  // one each at the same moment.
  DBQueueTest() : FreshDatabaseTest({.max_open_conns = 16}) {}

  void SetUp() override {
    FreshDatabaseTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so without this check
    // the migrations would go on with a pool that may not have been set up.
    if (HasFatalFailure()) return;
    ASSERT_FALSE(database::RunMigrations(ctx, pool_.get(), Migrations(), kMigrationsDir));
    // The clock captures the fixture and goes through Now(), so an Advance shows in the very next
    // statement of the queue.
    queue_ = std::make_unique<DBQueue>(pool_, logging::Logger(), DBQueueOptions{.clock = [this] { return Now(); }});
  }

  // Takes the lock because the queue calls it on whichever thread runs the operation, including
  // the worker threads.
  Time Now() {
    std::lock_guard lock(mu_);
    return now_;
  }
  void Advance(std::chrono::seconds by) {
    std::lock_guard lock(mu_);
    now_ += by;
  }

  // Guards now_. The test bodies read now_ directly, which is sound because they do so when no
  // other thread is running.
  std::mutex mu_;
  // Cut to whole seconds, since a time read back from the database is compared for equality and
  // PostgreSQL keeps microseconds, while the system clock may be finer.
  Time now_ = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // Declared after the mutex and the time, so it is destroyed before the two members its clock
  // reads.
  std::unique_ptr<DBQueue> queue_;
};

TEST_F(DBQueueTest, EnqueueStoresAPendingRowWithBoundedRetries) {
  auto id = queue_->Enqueue(ctx, "generate_text", {{"prompt", "hi"}, {"maxTokens", 5}, {"userID", "usr_1"}});
  ASSERT_TRUE(id) << id.error().message();
  Job job = *queue_->GetJob(ctx, *id);
  EXPECT_EQ(job.type, "generate_text");
  EXPECT_EQ(job.status, JobStatus::kPending);
  EXPECT_EQ(job.max_retries, 3);
  EXPECT_EQ(job.created_at, now_);
  EXPECT_FALSE(job.started_at);
  EXPECT_EQ(job.payload["prompt"], "hi");
  EXPECT_EQ(job.payload["maxTokens"], 5);

  struct Case {
    int given;
    int stored;
  };
  // Zero selects the default of 3, 250 is lowered to the limit of 100, and 7 lies within the range
  // and is stored as given.
  for (Case c : {Case{0, 3}, Case{250, 100}, Case{7, 7}}) {
    // The id set here must be ignored: the queue makes a new one, which the test checks below.
    Job prepared{.id = "kept-nowhere", .type = "generate_image", .max_retries = c.given};
    // A null payload must come back as an empty object, so that handlers can look up keys without
    // first testing for null.
    prepared.payload = nullptr;
    auto stored = queue_->EnqueueWithOptions(ctx, prepared);
    ASSERT_TRUE(stored);
    EXPECT_NE(*stored, "kept-nowhere");
    Job got = *queue_->GetJob(ctx, *stored);
    EXPECT_EQ(got.max_retries, c.stored) << c.given;
    EXPECT_TRUE(got.payload.is_object() && got.payload.empty());
  }

  auto empty_type = queue_->Enqueue(ctx, "", {});
  ASSERT_FALSE(empty_type);
  EXPECT_TRUE(errors::Is(empty_type.error(), ErrJobNotFound));
  // An unused but well-formed identifier, a malformed one and an empty one must all look the same
  // to the caller, not surface as a database error for the last two.
  for (const char* unknown : {"00000000-0000-4000-8000-000000000000", "not-a-uuid", ""}) {
    EXPECT_TRUE(errors::Is(queue_->GetJob(ctx, unknown).error(), ErrJobNotFound)) << unknown;
  }
}

TEST_F(DBQueueTest, DequeueTakesHighestPriorityThenOldest) {
  auto older = *queue_->Enqueue(ctx, "a", {});
  // The one-second steps give the rows different creation times; without them "oldest first" would
  // not decide between the two rows of equal priority.
  Advance(1s);
  auto newer = *queue_->Enqueue(ctx, "b", {});
  Advance(1s);
  // Enqueued last but with priority 5, so it must overtake both earlier jobs: priority is compared
  // before age.
  Job urgent{.type = "c", .priority = 5};
  auto urgent_id = *queue_->EnqueueWithOptions(ctx, urgent);

  // Separates the claim from the last enqueue, so that started_at equal to now_ proves it was set
  // by the claim and not copied from the creation time.
  Advance(1s);
  Job first = *queue_->Dequeue(ctx, "worker-1");
  EXPECT_EQ(first.id, urgent_id);
  EXPECT_EQ(first.status, JobStatus::kRunning);
  EXPECT_EQ(first.worker_id, "worker-1");
  EXPECT_EQ(*first.started_at, now_);
  EXPECT_EQ(queue_->Dequeue(ctx, "w")->id, older);
  EXPECT_EQ(queue_->Dequeue(ctx, "w")->id, newer);
  EXPECT_TRUE(errors::Is(queue_->Dequeue(ctx, "w").error(), ErrNoJob));

  ASSERT_FALSE(queue_->Ack(ctx, first.id, "worker-1"));
  Job done = *queue_->GetJob(ctx, first.id);
  EXPECT_EQ(done.status, JobStatus::kCompleted);
  EXPECT_EQ(*done.completed_at, now_);
  EXPECT_EQ(queue_->Ack(ctx, "00000000-0000-4000-8000-000000000000", "w"), ErrJobNotFound);
}

TEST_F(DBQueueTest, DequeueUpToClaimsABatchInClaimingOrder) {
  auto older = *queue_->Enqueue(ctx, "a", {});
  Advance(1s);
  auto newer = *queue_->Enqueue(ctx, "b", {});
  Advance(1s);
  auto urgent = *queue_->EnqueueWithOptions(ctx, Job{.type = "c", .priority = 5});

  // Three jobs wait and two are asked for: the priority 5 job comes first, then the older of the
  // other two, and the third stays for the next worker.
  std::vector<Job> first = *queue_->DequeueUpTo(ctx, "worker-1", 2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].id, urgent);
  EXPECT_EQ(first[1].id, older);
  for (const Job& job : first) {
    EXPECT_EQ(job.status, JobStatus::kRunning);
    EXPECT_EQ(job.worker_id, "worker-1");
  }
  // A limit above what is waiting is no error: the call returns the one job left. The next call
  // gives an empty list, where Dequeue would answer ErrNoJob.
  std::vector<Job> rest = *queue_->DequeueUpTo(ctx, "worker-2", 8);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].id, newer);
  EXPECT_TRUE(queue_->DequeueUpTo(ctx, "worker-2", 8)->empty());
  EXPECT_FALSE(queue_->Ack(ctx, first[1].id, "worker-1"));
}

// Checks that concurrent claims neither share nor lose a row. The clock does not move, so the 1000
// rows tie on priority and creation time and the workers compete for the same front of the queue.
TEST_F(DBQueueTest, EightWorkersClaimEachOfAThousandJobsExactlyOnce) {
  constexpr int kJobs = 1000;
  // All rows are stored before the first thread starts, so a worker that finds nothing may leave
  // for good instead of waiting for more.
  for (int i = 0; i < kJobs; i++) ASSERT_TRUE(queue_->Enqueue(ctx, "generate_text", {{"n", i}}));
  std::mutex mu;
  // A multiset keeps repeated identifiers, so a job claimed twice stays visible.
  std::multiset<std::string> claimed;
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; w++) {
    workers.emplace_back([&, w] {
      const std::string worker = "worker-" + std::to_string(w);
      for (;;) {
        // Half the workers claim one job at a time, half in batches.
        std::vector<Job> jobs;
        if (w % 2 == 0) {
          auto job = queue_->Dequeue(ctx, worker);
          // Claims skip rows that another claim has locked, so a worker may see nothing while the
          // last rows are being taken. It can still leave: whoever holds those rows finishes them.
          if (!job) {
            EXPECT_TRUE(errors::Is(job.error(), ErrNoJob)) << job.error().message();
            return;
          }
          jobs.push_back(std::move(*job));
        } else {
          auto batch = queue_->DequeueUpTo(ctx, worker, 3);
          // A failed ASSERT here ends this thread's lambda and not the test; the other workers go
          // on and are still joined.
          ASSERT_TRUE(batch) << batch.error().message();
          if (batch->empty()) return;
          jobs = std::move(*batch);
        }
        for (const Job& job : jobs) {
          EXPECT_FALSE(queue_->Ack(ctx, job.id, worker));
          // Locked after the Ack, so that the workers' database calls still overlap and only the
          // insertion into the set is serialised.
          std::lock_guard lock(mu);
          claimed.insert(job.id);
        }
      }
    });
  }
  for (auto& t : workers) t.join();
  // Both sizes are needed. With one job claimed twice and another lost, the multiset would still
  // hold 1000 entries, but the set built from it would hold 999.
  EXPECT_EQ(claimed.size(), static_cast<size_t>(kJobs));
  EXPECT_EQ(std::set<std::string>(claimed.begin(), claimed.end()).size(), static_cast<size_t>(kJobs));
}

TEST_F(DBQueueTest, FailRetriesUntilTheFinalFailure) {
  auto id = *queue_->Enqueue(ctx, "generate_image", {});
  // The default limit is 3 attempts, so failures 1 and 2 send the job back to pending and the
  // third, after the loop, is final.
  for (int attempt = 1; attempt <= 2; attempt++) {
    ASSERT_EQ(queue_->Dequeue(ctx, "w1")->id, id);
    // No back-off is passed, so the job can be claimed again at once even though the clock has not
    // moved.
    ASSERT_FALSE(queue_->Fail(ctx, id, "w1", "provider down"));
    Job job = *queue_->GetJob(ctx, id);
    EXPECT_EQ(job.status, JobStatus::kPending) << attempt;
    EXPECT_EQ(job.retry_count, attempt);
    EXPECT_EQ(job.error, "provider down");
    EXPECT_TRUE(job.worker_id.empty());
    EXPECT_FALSE(job.started_at);
    EXPECT_FALSE(job.completed_at);
  }
  ASSERT_EQ(queue_->Dequeue(ctx, "w1")->id, id);
  // Moves time past the claim, so that completed_at equal to now_ can only be the time of the
  // failure.
  Advance(2s);
  ASSERT_FALSE(queue_->Fail(ctx, id, "w1", std::string(600, 'x')));
  Job failed = *queue_->GetJob(ctx, id);
  EXPECT_EQ(failed.status, JobStatus::kFailed);
  EXPECT_EQ(failed.retry_count, 3);
  EXPECT_EQ(failed.error.size(), 600u) << "the stored message is never cut";
  EXPECT_EQ(*failed.completed_at, now_);
  EXPECT_EQ(failed.worker_id, "w1") << "the final failure keeps who held it";
  EXPECT_TRUE(failed.started_at);
  EXPECT_TRUE(errors::Is(queue_->Dequeue(ctx, "w1").error(), ErrNoJob));
  EXPECT_EQ(queue_->Fail(ctx, "00000000-0000-4000-8000-000000000000", "w1", "x"), ErrJobNotFound);
}

// Times below are seconds after the three claims. At 120 with a timeout of 60 the limit is 60: the
// first job started at 0 and never beat, so it goes back; the second has a heartbeat at 110 and
// the third a started_at of 110, so both stay.
TEST_F(DBQueueTest, StaleClaimsGoBackUnlessHeartbeated) {
  auto stale = *queue_->Enqueue(ctx, "a", {});
  auto alive = *queue_->Enqueue(ctx, "b", {});
  auto outside = *queue_->Enqueue(ctx, "c", {});
  EXPECT_EQ(queue_->Heartbeat(ctx, stale, "w1"), ErrJobNotFound) << "only running jobs beat";
  ASSERT_EQ(queue_->Dequeue(ctx, "w1")->id, stale);
  ASSERT_EQ(queue_->Dequeue(ctx, "w2")->id, alive);
  // Kept to show later that the heartbeat at 110 seconds left started_at alone.
  const Time claimed = now_;
  ASSERT_EQ(queue_->Dequeue(ctx, "w3")->id, outside);
  Advance(110s);
  ASSERT_FALSE(queue_->Heartbeat(ctx, alive, "w2"));
  // A worker that knows no heartbeat column beats started_at, as the jobs
  // table's first workers did.
  ASSERT_FALSE(pool_->Run(ctx, [&](pqxx::connection_base& c) {
    // Goes around the queue with a plain UPDATE; a nontransaction commits the statement by itself.
    pqxx::nontransaction(c).exec_params("UPDATE jobs SET started_at = $1 WHERE id = $2", database::TimeParam(Now()),
                                        outside);
  }));
  Advance(10s);

  EXPECT_EQ(*queue_->RequeueStale(ctx, 1min), 1);
  Job requeued = *queue_->GetJob(ctx, stale);
  EXPECT_EQ(requeued.status, JobStatus::kPending);
  EXPECT_TRUE(requeued.worker_id.empty());
  EXPECT_FALSE(requeued.started_at);
  Job kept = *queue_->GetJob(ctx, alive);
  EXPECT_EQ(kept.status, JobStatus::kRunning);
  EXPECT_EQ(*kept.started_at, claimed) << "a heartbeat keeps the start";
  EXPECT_EQ(queue_->GetJob(ctx, outside)->status, JobStatus::kRunning);
  EXPECT_EQ(*queue_->RequeueStale(ctx, 1min), 0);

  // Claimed again, a row starts without the last run's heartbeat.
  Advance(2min);
  // Now at 240 seconds, the limit is 180. The last signs of life of the two remaining jobs, both
  // at 110, are older, so both go back.
  EXPECT_EQ(*queue_->RequeueStale(ctx, 1min), 2);
  ASSERT_TRUE(queue_->Dequeue(ctx, "w4"));
  ASSERT_TRUE(queue_->Dequeue(ctx, "w4"));
  ASSERT_TRUE(queue_->Dequeue(ctx, "w4"));
  // Claimed again at 240 and now at 270, the rows are 30 seconds old and within the timeout. The
  // next 31 seconds make them 61 old, and all three go back.
  Advance(30s);
  EXPECT_EQ(*queue_->RequeueStale(ctx, 1min), 0);
  Advance(31s);
  EXPECT_EQ(*queue_->RequeueStale(ctx, 1min), 3);
}

TEST_F(DBQueueTest, CountsEveryStepByTypeAndReportsTheDepth) {
  auto counts = std::make_shared<metrics::JobMetrics>(std::vector<std::string>{"a", "b"});
  queue_ = std::make_unique<DBQueue>(pool_, logging::Logger(),
                                     DBQueueOptions{.clock = [this] { return Now(); }, .metrics = counts});
  auto first = *queue_->Enqueue(ctx, "a", {});
  Advance(30s);
  ASSERT_TRUE(queue_->Enqueue(ctx, "a", {}));
  ASSERT_TRUE(queue_->Enqueue(ctx, "b", {}));
  ASSERT_TRUE(queue_->Enqueue(ctx, "b", {}));
  Advance(15s);
  ASSERT_EQ(queue_->Dequeue(ctx, "w1")->id, first);
  // Naming the type matters: one "a" and two "b" jobs of equal age are waiting, and an open claim
  // could take the "a" and upset the counts below.
  ASSERT_TRUE(queue_->Dequeue(ctx, "w1", JobTypes{"b"}));

  auto depth = queue_->Depth(ctx);
  ASSERT_TRUE(depth) << depth.error().message();
  // "type/status" -> count and age of the oldest pending.
  std::map<std::string, std::pair<int64_t, double>> got;
  // Keyed by type and status because the order of the depth rows is not part of the check; a
  // missing row reads as a count of 0 and fails the comparison.
  for (const metrics::QueueDepthRow& row : *depth) got[row.type + "/" + row.status] = {row.count, row.oldest_seconds};
  using Row = std::pair<int64_t, double>;
  // The first "a" was claimed, leaving the one enqueued at 30 seconds; it is now 45, hence an age
  // of 15.
  EXPECT_EQ(got["a/pending"], (Row{1, 15.0}));
  EXPECT_EQ(got["b/pending"], (Row{1, 15.0}));
  // For running rows only the count is compared, since the age describes pending jobs.
  EXPECT_EQ(got["a/running"].first, 1);
  EXPECT_EQ(got["b/running"].first, 1);

  // The stale rows are counted by their type.
  Advance(2min);
  // One "a" and one "b" were running without a heartbeat for two minutes, so each type's stale
  // counter must show 1 below.
  EXPECT_EQ(*queue_->RequeueStale(ctx, 1min), 2);
  metrics::Registry registry;
  registry.Add([counts](metrics::Families& f) { counts->Collect(f); });
  const std::string text = registry.Text();
  EXPECT_NE(text.find("korvane_jobs_enqueued_total{type=\"a\"} 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("korvane_jobs_enqueued_total{type=\"b\"} 2\n"), std::string::npos);
  EXPECT_NE(text.find("korvane_jobs_requeued_stale_total{type=\"a\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("korvane_jobs_requeued_stale_total{type=\"b\"} 1\n"), std::string::npos);

  // Scrapes within the interval read nothing new from the table.
  auto shared = std::shared_ptr<const DBQueue>(queue_.get(), [](const DBQueue*) {});
  DepthCache cache(shared, std::chrono::hours(1));
  auto before = cache.Read();
  ASSERT_TRUE(before);
  ASSERT_TRUE(queue_->Enqueue(ctx, "a", {}));
  auto cached = cache.Read();
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->size(), before->size());
  // Both "a" rows are pending again after the requeue, so the cached answer is 2; a fresh read
  // would give 3.
  int64_t pending_a = 0;
  for (const auto& row : *cached) pending_a += row.type == "a" && row.status == "pending" ? row.count : 0;
  EXPECT_EQ(pending_a, 2) << "the third insert is not read yet";
}

TEST_F(DBQueueTest, AFailedAttemptWaitsOutItsBackOff) {
  auto id = *queue_->Enqueue(ctx, "generate_image", {});
  ASSERT_EQ(queue_->Dequeue(ctx, "w1")->id, id);
  // With a back-off of 10 seconds the job is refused at 0 and at 9 and claimed at exactly 10: the
  // moment stored in run_after already counts as due.
  ASSERT_FALSE(queue_->Fail(ctx, id, "w1", "provider down", 10s));
  EXPECT_TRUE(errors::Is(queue_->Dequeue(ctx, "w1").error(), ErrNoJob)) << "not before its time";
  Advance(9s);
  EXPECT_TRUE(errors::Is(queue_->Dequeue(ctx, "w1").error(), ErrNoJob));
  Advance(1s);
  Result<Job> again = queue_->Dequeue(ctx, "w1");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->retry_count, 1);
}

TEST_F(DBQueueTest, AckRecordsTheResultWithTheCompletion) {
  auto with = *queue_->Enqueue(ctx, "generate_image", {});
  auto without = *queue_->Enqueue(ctx, "generate_text", {});
  ASSERT_TRUE(queue_->Dequeue(ctx, "w1"));
  ASSERT_TRUE(queue_->Dequeue(ctx, "w1"));
  const nlohmann::ordered_json result = {{"images", {{{"data", "https://x/1.png"}, {"isUrl", true}}}},
                                         {"provider", "laozhang"}, {"latencyMs", 12}};
  ASSERT_FALSE(queue_->Ack(ctx, with, "w1", result));
  ASSERT_FALSE(queue_->Ack(ctx, without, "w1"));
  Job done = *queue_->GetJob(ctx, with);
  ASSERT_TRUE(done.result);
  // Converted to plain json, whose objects sort their keys, so the check does not depend on the
  // order in which the stored keys come back.
  EXPECT_EQ(nlohmann::json(*done.result), nlohmann::json(result)) << done.result->dump();
  EXPECT_FALSE(queue_->GetJob(ctx, without)->result);
}

TEST_F(DBQueueTest, AckAllWritesInOneStatementWhatAckWouldWriteOneByOne) {
  const std::string with = *queue_->Enqueue(ctx, "generate_image", {});
  const std::string without = *queue_->Enqueue(ctx, "generate_text", {});
  const std::string others = *queue_->Enqueue(ctx, "generate_text", {});
  const std::string pending = *queue_->Enqueue(ctx, "generate_text", {});
  // The first worker holds two jobs, the second worker one, and the fourth stays unclaimed, which
  // gives every reason for a refusal its own row.
  ASSERT_EQ(queue_->DequeueUpTo(ctx, "w1", 2)->size(), 2u);
  ASSERT_TRUE(queue_->Dequeue(ctx, "w2"));
  // Holds escaped quotes and an escaped backslash before an n, so a mistake in passing the text
  // through the batched statement would change the value or break the JSON.
  const std::string quoted = R"({"text":"a \"quoted\" line\\n","n":1})";
  // The answers follow the order of the input. The malformed identifier must yield false for
  // itself and not make the whole statement fail.
  Result<std::vector<bool>> written = queue_->AckAll(
      ctx, "w1",
      {{.id = with, .result = quoted}, {.id = without}, {.id = others}, {.id = pending}, {.id = "not-a-uuid"}});
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written, (std::vector<bool>{true, true, false, false, false}));
  Job done = *queue_->GetJob(ctx, with);
  EXPECT_EQ(done.status, JobStatus::kCompleted);
  EXPECT_EQ(done.completed_at, now_);
  ASSERT_TRUE(done.result);
  EXPECT_EQ(nlohmann::json(*done.result), nlohmann::json::parse(quoted));
  EXPECT_EQ(queue_->GetJob(ctx, without)->status, JobStatus::kCompleted);
  EXPECT_FALSE(queue_->GetJob(ctx, without)->result);
  EXPECT_EQ(queue_->GetJob(ctx, others)->status, JobStatus::kRunning) << "another worker's claim";
  EXPECT_EQ(queue_->GetJob(ctx, pending)->status, JobStatus::kPending);
  EXPECT_EQ(*queue_->AckAll(ctx, "w1", {{.id = with}}), std::vector<bool>{false}) << "done already";
}

TEST_F(DBQueueTest, AWorkerWhoseClaimWentStaleChangesNothing) {
  const std::string id = *queue_->Enqueue(ctx, "generate_image", {});
  ASSERT_EQ(queue_->Dequeue(ctx, "w1")->id, id);
  Advance(2min);
  ASSERT_EQ(*queue_->RequeueStale(ctx, 1min), 1);
  // Gives the second claim its own start time, one second after the requeue, for comparison with
  // the row after the late calls.
  Advance(1s);
  ASSERT_EQ(queue_->Dequeue(ctx, "w2")->id, id);
  // The row as the second worker's claim left it; none of the late calls may move its started_at.
  const Job taken = *queue_->GetJob(ctx, id);
  Advance(1s);

  // The first worker wakes up late; so does a stranger.
  struct Case {
    const char* what;
    std::function<Error()> call;
  };
  const Case cases[] = {
      {"late heartbeat", [&] { return queue_->Heartbeat(ctx, id, "w1"); }},
      {"late ack", [&] { return queue_->Ack(ctx, id, "w1"); }},
      {"late fail", [&] { return queue_->Fail(ctx, id, "w1", "handler gave up"); }},
      {"stranger's ack", [&] { return queue_->Ack(ctx, id, "w3"); }},
  };
  // The row is read again after every call, so a call that answers ErrJobNotFound but still writes
  // something is caught and named.
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), ErrJobNotFound) << c.what;
    Job now = *queue_->GetJob(ctx, id);
    EXPECT_EQ(now.status, JobStatus::kRunning) << c.what;
    EXPECT_EQ(now.worker_id, "w2") << c.what;
    EXPECT_EQ(now.started_at, taken.started_at) << c.what;
    EXPECT_EQ(now.retry_count, 0) << c.what;
    EXPECT_EQ(now.error, "") << c.what;
  }

  // The holder's calls count; afterwards the row is final for everyone.
  ASSERT_FALSE(queue_->Heartbeat(ctx, id, "w2"));
  ASSERT_FALSE(queue_->Ack(ctx, id, "w2"));
  EXPECT_EQ(queue_->Fail(ctx, id, "w1", "too late"), ErrJobNotFound);
  // Even the worker that held the job gets ErrJobNotFound now, because the row is no longer
  // running.
  EXPECT_EQ(queue_->Fail(ctx, id, "w2", "twice"), ErrJobNotFound);
  Job done = *queue_->GetJob(ctx, id);
  EXPECT_EQ(done.status, JobStatus::kCompleted);
  EXPECT_EQ(done.error, "");
}

TEST_F(DBQueueTest, EachInsertIsAnnouncedOnceItsRowIsVisible) {
  // Gets one entry per announcement, the number of rows visible then. A hook called before the
  // insert was committed would count too few from another connection.
  std::vector<int64_t> rows_seen;
  DBQueue announcing(pool_, logging::Logger(), DBQueueOptions{.on_enqueued = [&] {
                       // A worker woken now must find the row.
                       ASSERT_FALSE(pool_->Run(ctx, [&](pqxx::connection_base& c) {
                         rows_seen.push_back(pqxx::nontransaction(c).exec("SELECT COUNT(*) FROM jobs")[0][0].as<int64_t>());
                       }));
                     }});
  ASSERT_TRUE(announcing.Enqueue(ctx, "a", {}));
  ASSERT_TRUE(announcing.EnqueueWithOptions(ctx, Job{.type = "b"}));
  ASSERT_FALSE(announcing.Enqueue(ctx, "", {}));
  EXPECT_EQ(rows_seen, (std::vector<int64_t>{1, 2})) << "a refused insert is not announced";
}

TEST_F(DBQueueTest, OneUserMayHaveOnlySoManyUnfinishedGenerationJobs) {
  EXPECT_EQ(DBQueueOptions{}.unfinished_cap.max_per_user, 16u);
  // A cap of 2 over two types. In what follows usr_1 fills it with one job of each type, which
  // shows that the types share one count.
  DBQueue q(pool_, logging::Logger(),
            {.clock = [this] { return Now(); }, .unfinished_cap = {.max_per_user = 2, .types = {"generate_image", "generate_text"}}});
  // Names the owner in both the column and the payload; an empty user stands for a job without an
  // owner, to which the cap does not apply.
  const auto owned = [&](std::string type, std::string user) {
    return q.EnqueueWithOptions(ctx, Job{.type = std::move(type), .payload = {{"userID", user}}, .user_id = user});
  };
  const std::string first = *owned("generate_image", "usr_1");
  EXPECT_EQ(q.GetJob(ctx, first)->user_id, "usr_1");
  // Makes the first job the oldest, so that the Dequeue below is sure to take it.
  Advance(1s);
  ASSERT_TRUE(owned("generate_text", "usr_1"));
  Result<std::string> over = owned("generate_image", "usr_1");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), ErrTooManyJobs);
  EXPECT_TRUE(owned("generate_image", "usr_2"));                          // another user
  EXPECT_TRUE(owned("generate_image", ""));                               // no owner
  EXPECT_TRUE(owned("generate_shot", "usr_1"));                           // a type outside the cap

  // A running job still counts; a finished one no longer does.
  ASSERT_EQ(q.Dequeue(ctx, "w1")->id, first);
  EXPECT_EQ(owned("generate_text", "usr_1").error(), ErrTooManyJobs);
  ASSERT_FALSE(q.Ack(ctx, first, "w1"));
  EXPECT_TRUE(owned("generate_text", "usr_1"));

  auto rows = [&] {
    int64_t n = 0;
    EXPECT_FALSE(pool_->Run(ctx, [&](pqxx::connection_base& c) {
      n = pqxx::nontransaction(c).exec("SELECT COUNT(*) FROM jobs")[0][0].as<int64_t>();
    }));
    return n;
  };
  // Two for usr_1 at the start, one each for usr_2, no owner and the uncapped type, and one after
  // the Ack make 6. The completed row is still stored, and the two refusals added nothing.
  EXPECT_EQ(rows(), 6) << "refused jobs leave no row";
}

TEST_F(DBQueueTest, ABatchCountsOnceAndASecondBatchWaitsForTheFirst) {
  DBQueue q(pool_, logging::Logger(),
            {.clock = [this] { return Now(); },
             .unfinished_cap = {.max_per_user = 2, .types = {"generate_shot", "generate_spec"}}});
  // The batch jobs use the payload key "userId" and the single job "userID"; both set the owner
  // column, so they count for the same user.
  auto shot = [](int index) {
    return Job{.type = "generate_shot", .payload = {{"userId", "usr_1"}, {"shotIndex", index}}, .user_id = "usr_1"};
  };
  const Job spec{.type = "generate_spec", .payload = {{"persona_id", "p"}, {"userID", "usr_1"}}, .user_id = "usr_1"};

  // A batch larger than the cap is admitted whole, and its rows carry one batch id.
  Result<std::vector<std::string>> batch = q.EnqueueBatch(ctx, {shot(0), shot(1), shot(2)});
  ASSERT_TRUE(batch) << batch.error().message();
  ASSERT_EQ(batch->size(), 3u);
  const std::string batch_id = q.GetJob(ctx, (*batch)[0])->payload["batchId"];
  EXPECT_FALSE(batch_id.empty());
  EXPECT_EQ(q.GetJob(ctx, (*batch)[2])->payload["batchId"], batch_id);
  // A second batch waits for the first.
  EXPECT_EQ(q.EnqueueBatch(ctx, {shot(3)}).error(), ErrTooManyJobs);
  // The batch takes one place: one single job still fits, the next does not.
  EXPECT_FALSE(q.CheckRoom(ctx, spec));
  Advance(1s);  // claimed after the batch
  ASSERT_TRUE(q.EnqueueWithOptions(ctx, spec));
  // CheckRoom must agree with the enqueue that follows: the batch counts 1 and the single job 1,
  // which fills the cap of 2.
  EXPECT_EQ(q.CheckRoom(ctx, spec), ErrTooManyJobs);
  EXPECT_EQ(q.EnqueueWithOptions(ctx, spec).error(), ErrTooManyJobs);
  EXPECT_FALSE(q.CheckRoom(ctx, Job{.type = "generate_spec", .payload = {{"userID", "usr_2"}}, .user_id = "usr_2"}));

  // Once every job of the batch has finished, the next batch is admitted.
  for (int i = 0; i < 3; ++i) {
    Result<Job> claimed = q.Dequeue(ctx, "w1");
    ASSERT_TRUE(claimed);
    ASSERT_FALSE(q.Ack(ctx, claimed->id, "w1"));
    if (i < 2) {
      EXPECT_EQ(q.EnqueueBatch(ctx, {shot(3)}).error(), ErrTooManyJobs);
    }
  }
  // The single job still holds one place and the new batch takes the other, which just fits the
  // cap of 2.
  EXPECT_TRUE(q.EnqueueBatch(ctx, {shot(3), shot(4)}));

  int64_t rows = 0;
  ASSERT_FALSE(pool_->Run(ctx, [&](pqxx::connection_base& c) {
    rows = pqxx::nontransaction(c).exec("SELECT COUNT(*) FROM jobs")[0][0].as<int64_t>();
  }));
  // Three rows of the first batch, one single job and two rows of the last batch.
  EXPECT_EQ(rows, 6) << "refused batches leave no row";
}

// Rows from producers that do not know the user_id column (and rows written
// before it existed) name their owner in the payload, with either key; the
// cap counts them all the same.
TEST_F(DBQueueTest, RowsWithoutTheOwnerColumnCountThroughTheirPayload) {
  DBQueue q(pool_, logging::Logger(),
            {.unfinished_cap = {.max_per_user = 2, .types = {"generate_image", "generate_anchor"}}});
  ASSERT_FALSE(pool_->Run(ctx, [&](pqxx::connection_base& c) {
    pqxx::nontransaction tx(c);
    // Names three columns and leaves the rest to the table's defaults, as a producer without the
    // owner column would; the counts below show that such rows are taken as unfinished.
    tx.exec("INSERT INTO jobs (id, job_type, payload) VALUES "
            "('00000000-0000-4000-8000-000000000001', 'generate_image', '{\"userID\":\"usr_1\"}'), "
            "('00000000-0000-4000-8000-000000000002', 'generate_anchor', '{\"userId\":\"usr_2\"}'), "
            "('00000000-0000-4000-8000-000000000003', 'generate_anchor', '{\"userId\":\"usr_2\"}')");
  }));
  // The owner is read from the column alone; GetJob does not fill it in from the payload, even
  // though the cap looks there.
  EXPECT_EQ(q.GetJob(ctx, "00000000-0000-4000-8000-000000000001")->user_id, "");
  // One row found through its payload and this one through its column make 2 for usr_1, so the
  // next is refused. Both rows of usr_2 count through "userId", so that user is refused at once.
  ASSERT_TRUE(q.EnqueueWithOptions(ctx, Job{.type = "generate_image", .user_id = "usr_1"}));
  EXPECT_EQ(q.EnqueueWithOptions(ctx, Job{.type = "generate_image", .user_id = "usr_1"}).error(), ErrTooManyJobs);
  EXPECT_EQ(q.EnqueueWithOptions(ctx, Job{.type = "generate_image", .user_id = "usr_2"}).error(), ErrTooManyJobs);
}

TEST_F(DBQueueTest, FinishedJobsAreForgottenAfterTheRetention) {
  DBQueue q(pool_, logging::Logger(), {.clock = [this] { return Now(); }, .retention = 1h});
  const std::string done = *q.Enqueue(ctx, "a", {});
  Advance(1s);
  // A limit of one attempt makes the single Fail below final, so the test covers both ways a job
  // can end.
  const std::string failed = *q.EnqueueWithOptions(ctx, Job{.type = "a", .max_retries = 1});
  Advance(1s);
  const std::string waiting = *q.Enqueue(ctx, "a", {});
  ASSERT_EQ(q.Dequeue(ctx, "w1")->id, done);
  ASSERT_FALSE(q.Ack(ctx, done, "w1"));
  ASSERT_EQ(q.Dequeue(ctx, "w1")->id, failed);
  ASSERT_FALSE(q.Fail(ctx, failed, "w1", "provider down"));
  ASSERT_EQ(q.GetJob(ctx, failed)->status, JobStatus::kFailed);

  // Both jobs ended at the same moment. After 59 minutes they are inside the hour and are neither
  // hidden nor deleted; one minute later, at exactly one hour, they count as expired.
  Advance(59min);
  EXPECT_TRUE(q.GetJob(ctx, done));
  EXPECT_EQ(*q.DeleteExpired(ctx), 0);
  Advance(1min);
  // Checked before DeleteExpired removes anything: GetJob hides an expired row by its age, so
  // readers do not depend on when the cleanup runs.
  for (const std::string& id : {done, failed}) EXPECT_EQ(q.GetJob(ctx, id).error(), ErrJobNotFound);
  EXPECT_TRUE(q.GetJob(ctx, waiting)) << "unfinished jobs never expire";
  EXPECT_EQ(*q.DeleteExpired(ctx), 2);
  EXPECT_EQ(*q.DeleteExpired(ctx), 0);
  EXPECT_EQ(q.GetJob(ctx, waiting)->status, JobStatus::kPending);
}

TEST_F(DBQueueTest, ADatabaseFailureLeavesNoRowAndSaysWhere) {
  // With the pool closed the next calls fail before any statement runs, and the prefix of the
  // message must tell which operation it was.
  pool_->Close();
  auto id = queue_->Enqueue(ctx, "a", {});
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().message().starts_with("insert job: ")) << id.error().message();
  EXPECT_TRUE(queue_->Dequeue(ctx, "w").error().message().starts_with("dequeue job: "));
}

}  // namespace
}  // namespace korvane::queue

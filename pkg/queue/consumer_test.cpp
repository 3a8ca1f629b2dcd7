// The worker's claiming loop against a real PostgreSQL (and Redis for the
// wake-up): outcomes recorded in the rows, bad rows, wake-ups through the
// insert announcements, lost claims, and stopping.
#include "pkg/queue/consumer.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <vector>
#include <stdexcept>

#include <gtest/gtest.h>

#include <pqxx/nontransaction>
#include <pqxx/result>

#include "pkg/database/migrations.h"
#include "pkg/logging/sinks.h"
#include "pkg/queue/errors.h"
#include "pkg/queue/job_run.h"
#include "pkg/queue/job_announcer.h"
#include "pkg/queue/job_notifier.h"
#include "test/support/eventually.h"
#include "test/support/database_fixtures.h"
#include "test/support/postgres_server.h"

namespace korvane::queue {
namespace {

using namespace std::chrono_literals;
using testsupport::Eventually;

// Used by the tests for their own queue and pool calls. Handlers get a separate context, job_ctx,
// which the consumer cancels when a run is lost or released.
const Context ctx;

// Gives each test a migrated database and a DBQueue on the inherited pool_. Tests also use pool_
// directly to change or read rows without going through the queue.
class ConsumerTest : public testsupport::FreshDatabaseTest {
 protected:
  // One pool serves both the consumers under test and the test's own polling;
  // EachWorkerClaimsOnlyTheTypesItHandles runs three consumers on it at once.
  ConsumerTest() : FreshDatabaseTest({.max_open_conns = 16}) {}

  void SetUp() override {
    FreshDatabaseTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so without this check the
    // migrations would run on a fixture that is not ready.
    if (HasFatalFailure()) return;
    ASSERT_FALSE(database::RunMigrations(ctx, pool_.get(), Migrations(), kMigrationsDir));
    // Without an on_enqueued callback nothing wakes a consumer on insert, so jobs added after
    // Start are found by polling. This is why many tests set poll_interval to 20 ms.
    queue_ = std::make_shared<DBQueue>(pool_, logging::Logger());
  }

  // The default of one attempt makes the first failure final: Fail compares 0 + 1 >= 1 and stores
  // "failed". Tests that need a retry pass 3.
  std::string Enqueue(std::string type, int max_retries = 1) {
    Job job;
    job.type = std::move(type);
    job.max_retries = max_retries;
    Result<std::string> id = queue_->EnqueueWithOptions(ctx, job);
    // EXPECT, because the ASSERT macros return void and do not compile in a function that returns
    // a string.
    EXPECT_TRUE(id) << id.error().message();
    return id ? *id : "";
  }

  // Samples the row until it shows the status; a failed lookup counts as "not yet". A status that
  // lasts only briefly can be missed between two samples, so tests that wait for kRunning use
  // handlers that block.
  bool Reaches(const std::string& id, JobStatus status, std::chrono::milliseconds timeout = 30s) {
    return Eventually([&] {
      Result<Job> job = queue_->GetJob(ctx, id);
      return job && job->status == status;
    }, timeout);
  }

  std::shared_ptr<DBQueue> queue_;
};

TEST_F(ConsumerTest, OutcomesAreRecordedAndBadJobsNeverStopTheLoop) {
  // The three ways a handler can end: an empty Error (success), a returned error and an exception.
  HandlerMap handlers{
      {"ok", [](const Context&, const Job&) { return Error(); }},
      {"fails", [](const Context&, const Job&) { return errors::New("provider said no"); }},
      {"throws", [](const Context&, const Job&) -> Error { throw std::runtime_error("bad payload shape"); }},
  };
  Consumer consumer(queue_, std::move(handlers), logging::Logger(),
                    {.worker_id = "w1", .concurrency = 2, .poll_interval = 20ms});
  consumer.Start();
  struct Case {
    const char* type;
    JobStatus status;
    const char* error;
  };
  // The thrown text gets the prefix "job handler failed: " while a returned error is stored as it
  // is. The successful job comes last, so its completion also shows that the loop outlived both
  // failures.
  const Case cases[] = {
      {"throws", JobStatus::kFailed, "job handler failed: bad payload shape"},
      {"fails", JobStatus::kFailed, "provider said no"},
      {"ok", JobStatus::kCompleted, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string id = Enqueue(c.type);
    ASSERT_TRUE(Reaches(id, c.status));
    EXPECT_EQ(queue_->GetJob(ctx, id)->error, c.error);
  }
}

TEST_F(ConsumerTest, EachWorkerClaimsOnlyTheTypesItHandles) {
  std::mutex mu;
  // Guarded by mu, since the handlers of several consumers write it from their own threads.
  // Declared before the consumers, so it outlives them.
  std::map<std::string, std::set<std::string>> ran;  // worker -> types it ran
  auto handler = [&](std::string worker) {
    // The worker name is captured by value because the parameter is gone once the factory returns;
    // the handler runs much later.
    return [&, worker](const Context&, const Job& job) {
      std::lock_guard lock(mu);
      ran[worker].insert(job.type);
      return Error();
    };
  };
  Consumer images(queue_, {{"image", handler("images")}}, logging::Logger(),
                  {.worker_id = "images", .concurrency = 2, .poll_interval = 20ms});
  Consumer texts(queue_, {{"text", handler("texts")}, {"chat", handler("texts")}}, logging::Logger(),
                 {.worker_id = "texts", .concurrency = 2, .poll_interval = 20ms});
  Consumer none(queue_, {}, logging::Logger(), {.worker_id = "none", .concurrency = 2, .poll_interval = 20ms});
  // Nobody handles "video": it is left for a worker that does.
  const std::string video = Enqueue("video");
  // The consumer without handlers starts first, so it has the first chance to take the waiting
  // video job wrongly.
  for (Consumer* consumer : {&none, &images, &texts}) consumer->Start();
  std::map<std::string, std::string> owners;  // job id -> the worker that must run it
  for (int i = 0; i < 8; ++i) {
    owners[Enqueue("image")] = "images";
    // Even i gives "chat" and odd i "text", so the texts worker gets four of each beside the eight
    // image jobs.
    owners[Enqueue(i % 2 ? "text" : "chat")] = "texts";
  }
  for (const auto& [id, worker] : owners) {
    ASSERT_TRUE(Reaches(id, JobStatus::kCompleted));
    // Completing a job leaves worker_id in the row, so a finished row still names the worker that
    // ran it.
    EXPECT_EQ(queue_->GetJob(ctx, id)->worker_id, worker) << id;
  }
  // The video job was enqueued before the sixteen that have completed by now, so the claims passed
  // over an older row because of its type, not for lack of a turn.
  Job left = *queue_->GetJob(ctx, video);
  EXPECT_EQ(left.status, JobStatus::kPending);
  EXPECT_EQ(left.retry_count, 0);
  EXPECT_EQ(left.error, "");
  std::lock_guard lock(mu);
  EXPECT_EQ(ran["images"], (std::set<std::string>{"image"}));
  EXPECT_EQ(ran["texts"], (std::set<std::string>{"chat", "text"}));
  EXPECT_FALSE(ran.contains("none"));
}

TEST_F(ConsumerTest, AnInsertWakesAnIdleWorkerWithoutWaitingForThePoll) {
  Result<testsupport::RedisServer*> redis = testsupport::SharedRedis();
  ASSERT_TRUE(redis) << redis.error().message();
  const redis::Address address = *redis::ParseURL((*redis)->URL());
  auto announcer = std::make_shared<JobAnnouncer>(address, logging::Logger());
  // Replaces the fixture's queue with one that announces. Insert calls on_enqueued after its
  // commit, so a worker woken by it can already see the row. The lambda's shared_ptr keeps the
  // announcer alive as long as the queue's options.
  queue_ = std::make_shared<DBQueue>(pool_, logging::Logger(), DBQueueOptions{.on_enqueued = [announcer] {
                                       announcer->Announce();
                                     }});
  std::atomic<int> wakes{0};
  // With a poll of one hour and a limit of 30 s in Reaches, a poll cannot be what completes the
  // jobs.
  Consumer consumer(queue_, {{"ok", [](const Context&, const Job&) { return Error(); }}}, logging::Logger(),
                    {.worker_id = "w1", .poll_interval = 1h});
  // Declared after the consumer that its callback refers to, so it is destroyed first.
  JobNotifier notifier(address, [&] {
    ++wakes;
    consumer.Wake();
  }, logging::Logger());
  consumer.Start();
  notifier.Start();
  // Subscribed (it wakes once then) and past the first poll, which found
  // nothing: only an announcement can bring the next job.
  ASSERT_TRUE(Eventually([&] { return wakes >= 1; }, 30s));
  // The counter goes up before Wake is called, so the claim caused by that wake may still be
  // ahead. The pause lets it find the table empty; otherwise it could pick up the first job
  // without any announcement.
  std::this_thread::sleep_for(200ms);
  // Each job is awaited before the next is inserted, so one wake-up cannot serve all three.
  for (int i = 0; i < 3; ++i) {
    const std::string id = Enqueue("ok");
    EXPECT_TRUE(Reaches(id, JobStatus::kCompleted));
  }
}

TEST_F(ConsumerTest, AJobWhoseCompletionIsNotWrittenYetHoldsNoSlot) {
  // The database refuses the first job's completion for a while; with one
  // slot, the next job runs meanwhile, and both end completed.
  ASSERT_FALSE(pool_->Run(ctx, [&](pqxx::connection_base& conn) {
    // A nontransaction commits each statement at once, so the trigger binds the consumer's
    // connections as soon as it is created.
    pqxx::nontransaction tx(conn);
    // Only the change to "completed" of a row marked refuse = yes is rejected; its claim and
    // heartbeats pass. The exception undoes the whole UPDATE, so a completion written in the same
    // statement would fail too. While the trigger exists, the test therefore watches whether the
    // next job ran, not its status.
    tx.exec(
        "CREATE FUNCTION refuse_completion() RETURNS trigger AS $$ BEGIN "
        "IF NEW.status = 'completed' AND NEW.payload->>'refuse' = 'yes' THEN RAISE EXCEPTION 'not now'; END IF; "
        "RETURN NEW; END $$ LANGUAGE plpgsql");
    tx.exec("CREATE TRIGGER refuse BEFORE UPDATE ON jobs FOR EACH ROW EXECUTE FUNCTION refuse_completion()");
  }));
  std::mutex mu;
  std::set<std::string> ran;
  auto sink = std::make_shared<logging::MemorySink>();
  Consumer consumer(queue_,
                    {{"ok", [&](const Context&, const Job& job) {
                        std::lock_guard lock(mu);
                        ran.insert(job.id);
                        return Error();
                      }}},
                    logging::New({.output = sink}), {.worker_id = "w1", .concurrency = 1, .poll_interval = 20ms});
  Job refused;
  refused.type = "ok";
  refused.payload = {{"refuse", "yes"}};
  const std::string first = *queue_->EnqueueWithOptions(ctx, refused);
  consumer.Start();
  // This message shows that the handler has returned and its completion was refused. The next job
  // is enqueued only then, so it can run only if the single slot is free again.
  ASSERT_TRUE(Eventually([&] { return sink->Text().find("failed to record job completion") != std::string::npos; },
                         30s));
  const std::string next = Enqueue("ok");
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard lock(mu);
    return ran.contains(next);
  }, 30s)) << "the slot waits for the first job's completion";
  // The refused UPDATE changed nothing, so the row is still as the claim left it.
  EXPECT_EQ(queue_->GetJob(ctx, first)->status, JobStatus::kRunning);
  // Nothing else is done for the first job: its later completion has to come from the consumer
  // trying the kept outcome again.
  ASSERT_FALSE(pool_->Run(ctx, [&](pqxx::connection_base& conn) {
    pqxx::nontransaction(conn).exec("DROP TRIGGER refuse ON jobs");
  }));
  EXPECT_TRUE(Reaches(first, JobStatus::kCompleted));
  EXPECT_TRUE(Reaches(next, JobStatus::kCompleted));
  consumer.Stop();
}

TEST_F(ConsumerTest, AWorkerThatLostItsClaimRecordsNothing) {
  // The ways of finding out: the next heartbeat, the Ack at the end, or the
  // handler's failure path asking whether its failure counts. A failure of
  // a lost run is never one to report.
  struct Case {
    const char* name;
    // At 20 ms a heartbeat finds the loss first; at 1 h none falls within the test, which leaves
    // the discovery to Ack or FailureOf.
    std::chrono::milliseconds heartbeat;
    bool fails;
    // Text of the log line that shows what the worker did about the loss.
    const char* logged;
  };
  for (const Case& c : {Case{"heartbeat", 20ms, true, "cancelling it"},
                        Case{"ack", 1h, false, "its completion is not recorded"},
                        Case{"failure path", 1h, true, "cancelling it"}}) {
    SCOPED_TRACE(c.name);
    auto sink = std::make_shared<logging::MemorySink>();
    std::atomic<bool> taken_over{false};
    std::atomic<bool> handler_done{false};
    // Starts at a value the test does not expect, so the check for kAbandoned passes only if
    // FailureOf was asked and gave it.
    std::atomic<Failure> failure{Failure::kFinal};
    HandlerMap handlers{
        {"long", [&](const Context& job_ctx, const Job&) {
           while (!job_ctx.Done() && !taken_over) std::this_thread::sleep_for(2ms);
           Error outcome;
           // In the "ack" case neither condition holds, so the handler returns success and the
           // consumer goes on to record a completion for a row it no longer owns.
           if (job_ctx.Done() || c.fails) {
             outcome = errors::New("cancelled");
             failure = FailureOf(job_ctx);
           }
           handler_done = true;
           return outcome;
         }},
    };
    Consumer consumer(queue_, std::move(handlers), logging::New({.level = logging::Level::Debug, .output = sink}),
                      {.worker_id = "w1", .concurrency = 1, .heartbeat = c.heartbeat, .poll_interval = 1h});
    // Enqueued before Start so that the first claim finds it: the poll interval is 1 h and nothing
    // announces inserts. With three attempts, a failure recorded by mistake would show as
    // retry_count 1.
    const std::string id = Enqueue("long", 3);
    consumer.Start();
    ASSERT_TRUE(Reaches(id, JobStatus::kRunning));
    // A stale requeue and another worker's claim, as one step.
    ASSERT_FALSE(pool_->Run(ctx, [&](pqxx::connection_base& conn) {
      // The status stays "running", so the worker_id test in the queue's UPDATEs is what turns w1
      // away.
      pqxx::nontransaction(conn).exec_params("UPDATE jobs SET worker_id = 'w2' WHERE id = $1", id);
    }));
    // Stays false in the heartbeat case, where the handler can then leave its loop only because
    // the refused heartbeat cancelled its context.
    taken_over = c.heartbeat == 1h;
    // The handler's return is not the end of the run, as its outcome is dealt with afterwards;
    // Running() drops to 0 once that is settled.
    ASSERT_TRUE(Eventually([&] { return handler_done && consumer.Running() == 0; }, 30s));
    ASSERT_TRUE(Eventually([&] { return sink->Text().find("job lost") != std::string::npos; }, 30s));
    EXPECT_NE(sink->Text().find(c.logged), std::string::npos) << sink->Text();
    Job job = *queue_->GetJob(ctx, id);
    EXPECT_EQ(job.status, JobStatus::kRunning);
    EXPECT_EQ(job.worker_id, "w2");
    EXPECT_EQ(job.retry_count, 0);
    EXPECT_EQ(job.error, "");
    // The "ack" handler returns success and never asks FailureOf, so its variable keeps the
    // initial value.
    if (c.fails) {
      EXPECT_EQ(failure.load(), Failure::kAbandoned);
    }
    consumer.Stop();
  }
}

TEST_F(ConsumerTest, StopReleasesWhatDidNotFinishWithinTheGrace) {
  std::atomic<bool> saw_cancel{false};
  std::atomic<Failure> failure{Failure::kFinal};
  HandlerMap handlers{
      {"slow", [&](const Context& job_ctx, const Job&) {
         while (!job_ctx.Done()) std::this_thread::sleep_for(5ms);
         failure = FailureOf(job_ctx);
         saw_cancel = true;
         return errors::New("cancelled");  // dropped: the job was released
       }},
  };
  // The handler waits for cancellation only, so the 100 ms of grace run out on every run and Stop
  // has to release the job.
  Consumer consumer(queue_, std::move(handlers), logging::Logger(),
                    {.worker_id = "w1", .poll_interval = 20ms, .shutdown_grace = 100ms});
  consumer.Start();
  const std::string id = Enqueue("slow", 3);
  ASSERT_TRUE(Reaches(id, JobStatus::kRunning));
  // The row turns "running" in the database before the claim's answer reaches the consumer, so the
  // row alone does not show that Stop will find the job among its running ones.
  ASSERT_TRUE(Eventually([&] { return consumer.Running() == 1; }, 30s));
  consumer.Stop();
  EXPECT_TRUE(saw_cancel);
  EXPECT_EQ(failure.load(), Failure::kAbandoned) << "a released run is no failure";
  Result<Job> job = queue_->GetJob(ctx, id);
  EXPECT_EQ(job->status, JobStatus::kPending);
  // Tells a release from a failure: with three attempts Fail would also leave the row pending, but
  // with retry_count 1.
  EXPECT_EQ(job->retry_count, 0);
  EXPECT_EQ(job->worker_id, "");
}

TEST_F(ConsumerTest, OnlyTheLastAttemptsFailureIsReportedAndRetriesWaitTheirBackOff) {
  std::mutex mu;
  std::vector<Failure> seen;
  std::vector<int> attempts;
  HandlerMap handlers{
      {"flaky", [&](const Context& job_ctx, const Job& job) {
         std::lock_guard lock(mu);
         seen.push_back(FailureOf(job_ctx));
         // The number of attempts that failed before this one, so the first run sees 0.
         attempts.push_back(job.retry_count);
         return errors::New("provider down");
       }},
      {"fine", [](const Context& job_ctx, const Job&) {
         SetJobResult(job_ctx, {{"text", "hello"}, {"provider", "fake"}});
         return Error();
       }},
  };
  // The waits are 200 ms * 2^0 = 200 ms and 200 ms * 2^1 = 400 ms, each within 20 percent, so at
  // most 720 ms together. The default waits of 10 s and 60 s would exceed the 30 s that Reaches
  // allows.
  Consumer consumer(queue_, std::move(handlers), logging::Logger(),
                    {.worker_id = "w1", .poll_interval = 20ms, .retry_backoff = 200ms, .retry_backoff_factor = 2});
  consumer.Start();
  // Runs with retry_count 0 and 1 are retried, as 0 + 1 and 1 + 1 are below 3; the run with 2 is
  // the last, as 2 + 1 reaches 3.
  const std::string flaky = Enqueue("flaky", 3);
  const std::string fine = Enqueue("fine", 3);
  ASSERT_TRUE(Reaches(flaky, JobStatus::kFailed));
  ASSERT_TRUE(Reaches(fine, JobStatus::kCompleted));
  Job failed = *queue_->GetJob(ctx, flaky);
  EXPECT_EQ(failed.retry_count, 3);
  std::lock_guard lock(mu);
  EXPECT_EQ(seen, (std::vector<Failure>{Failure::kRetried, Failure::kRetried, Failure::kFinal}));
  EXPECT_EQ(attempts, (std::vector<int>{0, 1, 2})) << "one provider call per attempt";
  Job done = *queue_->GetJob(ctx, fine);
  ASSERT_TRUE(done.result);
  EXPECT_EQ((*done.result)["text"], "hello");
}

TEST_F(ConsumerTest, ABackOffPutsTheRetryLaterInTheRow) {
  // The maximum is raised along with the back-off: the default of 15 minutes would cut the hour
  // short and fail the check for 40 minutes.
  Consumer consumer(queue_, {{"fails", [](const Context&, const Job&) { return errors::New("no"); }}},
                    logging::Logger(),
                    {.worker_id = "w1", .poll_interval = 20ms, .retry_backoff = 1h, .retry_backoff_max = 2h});
  consumer.Start();
  const std::string id = Enqueue("fails", 3);
  // Fail changes retry_count, status and run_after in one UPDATE, so once the count is 1 the other
  // two are in place.
  ASSERT_TRUE(Eventually([&] { return queue_->GetJob(ctx, id)->retry_count == 1; }, 30s));
  pqxx::result row;
  ASSERT_FALSE(pool_->Run(ctx, [&](pqxx::connection_base& c) {
    // GetJob does not read run_after, so the test asks the table. The jitter allows 48 to 72
    // minutes; testing for 40 leaves room for the time passed and for a difference between the
    // worker's clock and the database's.
    row = pqxx::nontransaction(c).exec_params(
        "SELECT status, run_after > NOW() + INTERVAL '40 minutes' FROM jobs WHERE id = $1", id);
  }));
  EXPECT_EQ(std::string(row[0][0].c_str()), "pending");
  EXPECT_TRUE(row[0][1].as<bool>()) << "about an hour away, give or take the jitter";
}

TEST_F(ConsumerTest, ReleaseOnlyTouchesAJobTheWorkerStillHolds) {
  const std::string id = Enqueue("any", 3);
  // No consumer runs here; the test plays both workers by hand. The untyped Dequeue takes the only
  // row there is.
  ASSERT_TRUE(queue_->Dequeue(ctx, "w1"));
  EXPECT_TRUE(errors::Is(queue_->Release(ctx, id, "w2"), ErrJobNotFound));
  EXPECT_FALSE(queue_->Release(ctx, id, "w1"));
  EXPECT_TRUE(errors::Is(queue_->Release(ctx, id, "w1"), ErrJobNotFound)) << "no longer running";
  // Release sets no back-off, so the job can be claimed again at once.
  ASSERT_TRUE(queue_->Dequeue(ctx, "w2"));
  // Ack keeps w2 in the row, so the refusal that follows comes from the status test alone.
  ASSERT_FALSE(queue_->Ack(ctx, id, "w2"));
  EXPECT_TRUE(errors::Is(queue_->Release(ctx, id, "w2"), ErrJobNotFound)) << "a finished job stays finished";
  EXPECT_EQ(queue_->GetJob(ctx, id)->status, JobStatus::kCompleted);
}

// An outcome reached while the database is down is kept until it answers,
// and the row is not taken back as stale meanwhile, by this worker or by
// another that saw the outage too: the job runs once.
TEST(ConsumerOutageTest, AnOutcomeIsKeptThroughADatabaseOutageAndTheJobRunsOnce) {
  // A server of its own, because the test stops it and would break others that share one.
  auto pg = testsupport::PostgresServer::Start();
  ASSERT_TRUE(pg) << pg.error().message();
  auto url = (*pg)->NewDatabase();
  ASSERT_TRUE(url) << url.error().message();
  auto pool = database::Connect(ctx, *url, {.max_open_conns = 8});
  ASSERT_TRUE(pool) << pool.error().message();
  ASSERT_FALSE(database::RunMigrations(ctx, pool->get(), Migrations(), kMigrationsDir));
  auto queue = std::make_shared<DBQueue>(*pool, logging::Logger());

  std::atomic<int> runs{0};
  std::atomic<bool> finish{false};
  auto sink = std::make_shared<logging::MemorySink>();
  HandlerMap handlers{
      {"held", [&](const Context& job_ctx, const Job&) {
         // Both consumers get copies of this handler that refer to the same counter, so it counts
         // runs across the two workers.
         ++runs;
         while (!finish && !job_ctx.Done()) std::this_thread::sleep_for(5ms);
         SetJobResult(job_ctx, {{"text", "made while the database was away"}});
         return Error();
       }},
  };
  const ConsumerOptions options{.worker_id = "w1", .heartbeat = 200ms, .stale_after = 2s, .poll_interval = 20ms};
  Consumer first(queue, handlers, logging::New({.level = logging::Level::Debug, .output = sink}), options);
  ConsumerOptions other = options;
  other.worker_id = "w2";
  Consumer second(queue, handlers, logging::New({.level = logging::Level::Debug, .output = sink}), other);
  Job job;
  job.type = "held";
  job.max_retries = 3;
  const std::string id = *queue->EnqueueWithOptions(ctx, job);
  // The first worker runs alone until it has the job, so w1 is known to own it before w2 starts
  // looking for stale rows.
  first.Start();
  ASSERT_TRUE(Eventually([&] { return runs == 1; }, 30s));
  second.Start();

  (*pg)->Stop();
  // Set only after the server is down, so the outcome cannot be written before the outage.
  finish = true;
  ASSERT_TRUE(Eventually([&] { return sink->Text().find("failed to record job completion, will retry") !=
                                      std::string::npos; }, 30s)) << sink->Text();
  // Longer than stale_after: every heartbeat in the row is old now.
  std::this_thread::sleep_for(2500ms);
  ASSERT_FALSE((*pg)->Restart());

  // Lookups may still fail while connections are being restored; a failed one counts as "not yet".
  ASSERT_TRUE(Eventually([&] {
    Result<Job> now = queue->GetJob(ctx, id);
    return now && now->status == JobStatus::kCompleted;
  }, 60s)) << sink->Text();
  Job done = *queue->GetJob(ctx, id);
  ASSERT_TRUE(done.result);
  EXPECT_EQ((*done.result)["text"], "made while the database was away");
  EXPECT_EQ(done.worker_id, "w1") << sink->Text();
  // Also catches a second run by w1 itself, which the worker_id check above cannot tell from the
  // first.
  EXPECT_EQ(runs.load(), 1) << "no second run";
  first.Stop();
  second.Stop();
}

}  // namespace
}  // namespace korvane::queue

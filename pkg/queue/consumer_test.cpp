// The worker's claiming loop against a real PostgreSQL (and Redis for the
// wake-up): outcomes recorded in the rows, bad rows, wake-ups through the
// insert announcements, lost claims, and stopping.
#include "pkg/queue/consumer.h"

#include <atomic>
#include <stdexcept>

#include <gtest/gtest.h>

#include <pqxx/nontransaction>

#include "pkg/database/migrations.h"
#include "pkg/logging/sinks.h"
#include "pkg/queue/errors.h"
#include "pkg/queue/job_announcer.h"
#include "pkg/queue/job_notifier.h"
#include "test/support/eventually.h"
#include "test/support/database_fixtures.h"

namespace korvane::queue {
namespace {

using namespace std::chrono_literals;
using testsupport::Eventually;

const Context ctx;

class ConsumerTest : public testsupport::FreshDatabaseTest {
 protected:
  ConsumerTest() : FreshDatabaseTest({.max_open_conns = 16}) {}

  void SetUp() override {
    FreshDatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(database::RunMigrations(ctx, pool_.get(), Migrations(), kMigrationsDir));
    queue_ = std::make_shared<DBQueue>(pool_, logging::Logger());
  }

  std::string Enqueue(std::string type, int max_retries = 1) {
    Job job;
    job.type = std::move(type);
    job.max_retries = max_retries;
    Result<std::string> id = queue_->EnqueueWithOptions(ctx, job);
    EXPECT_TRUE(id) << id.error().message();
    return id ? *id : "";
  }

  bool Reaches(const std::string& id, JobStatus status, std::chrono::milliseconds timeout = 30s) {
    return Eventually([&] {
      Result<Job> job = queue_->GetJob(ctx, id);
      return job && job->status == status;
    }, timeout);
  }

  std::shared_ptr<DBQueue> queue_;
};

TEST_F(ConsumerTest, OutcomesAreRecordedAndBadJobsNeverStopTheLoop) {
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
  const Case cases[] = {
      {"unknown_type", JobStatus::kFailed, "unknown job type: \"unknown_type\""},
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

TEST_F(ConsumerTest, AnInsertWakesAnIdleWorkerWithoutWaitingForThePoll) {
  Result<testsupport::RedisServer*> redis = testsupport::SharedRedis();
  ASSERT_TRUE(redis) << redis.error().message();
  const redis::Address address = *redis::ParseURL((*redis)->URL());
  auto announcer = std::make_shared<JobAnnouncer>(address, logging::Logger());
  queue_ = std::make_shared<DBQueue>(pool_, logging::Logger(), DBQueueOptions{.on_enqueued = [announcer] {
                                       announcer->Announce();
                                     }});
  std::atomic<int> wakes{0};
  Consumer consumer(queue_, {{"ok", [](const Context&, const Job&) { return Error(); }}}, logging::Logger(),
                    {.worker_id = "w1", .poll_interval = 1h});
  JobNotifier notifier(address, [&] {
    ++wakes;
    consumer.Wake();
  }, logging::Logger());
  consumer.Start();
  notifier.Start();
  // Subscribed (it wakes once then) and past the first poll, which found
  // nothing: only an announcement can bring the next job.
  ASSERT_TRUE(Eventually([&] { return wakes >= 1; }, 30s));
  std::this_thread::sleep_for(200ms);
  for (int i = 0; i < 3; ++i) {
    const std::string id = Enqueue("ok");
    EXPECT_TRUE(Reaches(id, JobStatus::kCompleted));
  }
}

TEST_F(ConsumerTest, AWorkerThatLostItsClaimRecordsNothing) {
  // Both ways of finding out: the next heartbeat, or the Ack at the end.
  struct Case {
    const char* name;
    std::chrono::milliseconds heartbeat;
    const char* logged;
  };
  for (const Case& c : {Case{"heartbeat", 20ms, "cancelling it"}, Case{"ack", 1h, "its completion is not recorded"}}) {
    SCOPED_TRACE(c.name);
    auto sink = std::make_shared<logging::MemorySink>();
    std::atomic<bool> taken_over{false};
    std::atomic<bool> handler_done{false};
    HandlerMap handlers{
        {"long", [&](const Context& job_ctx, const Job&) {
           while (!job_ctx.Done() && !taken_over) std::this_thread::sleep_for(2ms);
           Error outcome = job_ctx.Done() ? errors::New("cancelled") : Error();
           handler_done = true;
           return outcome;
         }},
    };
    Consumer consumer(queue_, std::move(handlers), logging::New({.level = logging::Level::Debug, .output = sink}),
                      {.worker_id = "w1", .concurrency = 1, .heartbeat = c.heartbeat, .poll_interval = 1h});
    const std::string id = Enqueue("long", 3);
    consumer.Start();
    ASSERT_TRUE(Reaches(id, JobStatus::kRunning));
    // A stale requeue and another worker's claim, as one step.
    ASSERT_FALSE(pool_->Run(ctx, [&](pqxx::connection_base& conn) {
      pqxx::nontransaction(conn).exec_params("UPDATE jobs SET worker_id = 'w2' WHERE id = $1", id);
    }));
    taken_over = c.heartbeat == 1h;
    ASSERT_TRUE(Eventually([&] { return handler_done && consumer.Running() == 0; }, 30s));
    ASSERT_TRUE(Eventually([&] { return sink->Text().find("job lost") != std::string::npos; }, 30s));
    EXPECT_NE(sink->Text().find(c.logged), std::string::npos) << sink->Text();
    Job job = *queue_->GetJob(ctx, id);
    EXPECT_EQ(job.status, JobStatus::kRunning);
    EXPECT_EQ(job.worker_id, "w2");
    EXPECT_EQ(job.retry_count, 0);
    EXPECT_EQ(job.error, "");
    consumer.Stop();
  }
}

TEST_F(ConsumerTest, StopReleasesWhatDidNotFinishWithinTheGrace) {
  std::atomic<bool> saw_cancel{false};
  HandlerMap handlers{
      {"slow", [&](const Context& job_ctx, const Job&) {
         while (!job_ctx.Done()) std::this_thread::sleep_for(5ms);
         saw_cancel = true;
         return errors::New("cancelled");  // dropped: the job was released
       }},
  };
  Consumer consumer(queue_, std::move(handlers), logging::Logger(),
                    {.worker_id = "w1", .poll_interval = 20ms, .shutdown_grace = 100ms});
  consumer.Start();
  const std::string id = Enqueue("slow", 3);
  ASSERT_TRUE(Reaches(id, JobStatus::kRunning));
  ASSERT_TRUE(Eventually([&] { return consumer.Running() == 1; }, 30s));
  consumer.Stop();
  EXPECT_TRUE(saw_cancel);
  Result<Job> job = queue_->GetJob(ctx, id);
  EXPECT_EQ(job->status, JobStatus::kPending);
  EXPECT_EQ(job->retry_count, 0);
  EXPECT_EQ(job->worker_id, "");
}

TEST_F(ConsumerTest, ReleaseOnlyTouchesAJobTheWorkerStillHolds) {
  const std::string id = Enqueue("any", 3);
  ASSERT_TRUE(queue_->Dequeue(ctx, "w1"));
  EXPECT_TRUE(errors::Is(queue_->Release(ctx, id, "w2"), ErrJobNotFound));
  EXPECT_FALSE(queue_->Release(ctx, id, "w1"));
  EXPECT_TRUE(errors::Is(queue_->Release(ctx, id, "w1"), ErrJobNotFound)) << "no longer running";
  ASSERT_TRUE(queue_->Dequeue(ctx, "w2"));
  ASSERT_FALSE(queue_->Ack(ctx, id, "w2"));
  EXPECT_TRUE(errors::Is(queue_->Release(ctx, id, "w2"), ErrJobNotFound)) << "a finished job stays finished";
  EXPECT_EQ(queue_->GetJob(ctx, id)->status, JobStatus::kCompleted);
}

}  // namespace
}  // namespace korvane::queue

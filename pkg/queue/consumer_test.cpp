// The worker's claiming loop against a real PostgreSQL: outcomes recorded in
// the rows, bad rows, wake-ups through the insert trigger, and stopping.
#include "pkg/queue/consumer.h"

#include <atomic>
#include <stdexcept>

#include <gtest/gtest.h>

#include "pkg/database/migrations.h"
#include "pkg/queue/errors.h"
#include "pkg/queue/job_notifier.h"
#include "test/support/eventually.h"
#include "test/support/shared_servers.h"

namespace korvane::queue {
namespace {

using namespace std::chrono_literals;
using testsupport::Eventually;

const Context ctx;

class ConsumerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = testsupport::FreshDatabasePool({.max_open_conns = 16});
    ASSERT_TRUE(db) << db.error().message();
    url_ = db->url;
    pool_ = db->pool;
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

  std::string url_;
  std::shared_ptr<database::Pool> pool_;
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
  Consumer consumer(queue_, {{"ok", [](const Context&, const Job&) { return Error(); }}}, logging::Logger(),
                    {.worker_id = "w1", .poll_interval = 1h});
  JobNotifier notifier(url_, [&consumer] { consumer.Wake(); }, logging::Logger());
  consumer.Start();
  notifier.Start();
  // The first poll found nothing; only a notification can bring the next job.
  std::this_thread::sleep_for(200ms);
  for (int i = 0; i < 3; ++i) {
    const std::string id = Enqueue("ok");
    EXPECT_TRUE(Reaches(id, JobStatus::kCompleted));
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
  ASSERT_FALSE(queue_->Ack(ctx, id));
  EXPECT_TRUE(errors::Is(queue_->Release(ctx, id, "w2"), ErrJobNotFound)) << "a finished job stays finished";
  EXPECT_EQ(queue_->GetJob(ctx, id)->status, JobStatus::kCompleted);
}

}  // namespace
}  // namespace korvane::queue

/*
 * Exercises the in-memory queue with real pool threads: refusals, status changes, results, run
 * order, metrics, the per-user cap, retention and shutdown. Handlers are held at known points by a
 * Gate or a promise, so a test can look at a job while it is surely running or surely waiting.
 * Changes made on pool threads are awaited by polling with Eventually, and time-dependent
 * behaviour is driven by a replaced clock.
 */
#include "pkg/queue/memory_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "pkg/queue/errors.h"
#include "pkg/queue/job_run.h"
#include "pkg/queue/payload.h"
#include "test/support/eventually.h"

namespace korvane::queue {
namespace {

using testsupport::Eventually;

using namespace std::chrono_literals;

// A handler that reports when it starts and returns `result` once released.
struct Gate {
  // A promise can be set only once, so a handler made by Returning can serve just one job; a
  // second run would throw at set_value.
  std::promise<void> started;
  std::promise<void> release;
  // Initialized from release, so it must be declared after it. Being shared, it lets several
  // handlers wait for the same release.
  std::shared_future<void> released = release.get_future().share();

  Handler Returning(Error result) {
    // The handler captures the gate by pointer, so the gate must live until the handler has
    // returned.
    return [this, result](const Context&, const Job&) {
      started.set_value();
      released.wait();
      return result;
    };
  }
};

JobStatus StatusOf(const MemoryQueue& q, const std::string& id) {
  Result<Job> job = q.GetJob(Context(), id);
  EXPECT_TRUE(job) << id;
  // A missing job is recorded as a test failure, and kPending is returned so that the caller can
  // carry on.
  return job ? job->status : JobStatus::kPending;
}

TEST(MemoryQueueTest, ATypeWithoutHandlerIsRefusedAndNothingIsKept) {
  MemoryQueue q{Context(), logging::Logger()};
  // The id is chosen here because a refused enqueue returns none, and the lookup below needs one
  // to show that nothing was stored.
  Result<std::string> id = q.EnqueueWithOptions(Context(), Job{.id = "kept-id", .type = "generate_image"});
  ASSERT_FALSE(id);
  EXPECT_TRUE(errors::Is(id.error(), ErrNoHandler));
  EXPECT_EQ(id.error().message(), R"(no handler registered for job type "generate_image")");
  Result<Job> missing = q.GetJob(Context(), "kept-id");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(errors::Is(missing.error(), ErrJobNotFound));
}

TEST(MemoryQueueTest, StatusFollowsTheHandler) {
  MemoryQueue q{Context(), logging::Logger()};
  Gate ok;
  Gate failing;
  q.RegisterHandler("ok", ok.Returning(Error()));
  q.RegisterHandler("bad", failing.Returning(errors::New("provider exploded")));

  // The job arrives marked kCompleted. The queue must ignore that and take it through pending and
  // running like any other.
  Result<std::string> id = q.EnqueueWithOptions(
      Context(), Job{.id = "given", .type = "ok", .payload = {{"count", 3}}, .status = JobStatus::kCompleted});
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "given");
  // Run sets kRunning and the start time before it calls the handler, so once the handler has
  // started both are certain to be visible.
  ok.started.get_future().wait();
  Result<Job> running = q.GetJob(Context(), "given");
  ASSERT_TRUE(running);
  EXPECT_EQ(running->status, JobStatus::kRunning);
  EXPECT_TRUE(running->started_at);
  EXPECT_FALSE(running->completed_at);
  // The job was given no creation time, so the queue must have filled one in.
  EXPECT_NE(running->created_at, Time{});
  EXPECT_EQ(PayloadInt(running->payload, "count"), 3);
  ok.release.set_value();
  ASSERT_TRUE(Eventually([&] { return StatusOf(q, "given") == JobStatus::kCompleted; }));
  EXPECT_TRUE(q.GetJob(Context(), "given")->completed_at);
  EXPECT_EQ(q.GetJob(Context(), "given")->error, "");

  Result<std::string> bad = q.Enqueue(Context(), "bad", Payload::object());
  ASSERT_TRUE(bad);
  // A generated id is a UUID in text form: 32 hex digits and 4 hyphens make 36 characters.
  EXPECT_EQ(bad->size(), 36u);
  // Releasing without waiting for the start is fine: the future stays ready, so a handler that
  // begins later passes straight through.
  failing.release.set_value();
  ASSERT_TRUE(Eventually([&] { return StatusOf(q, *bad) == JobStatus::kFailed; }));
  Result<Job> failed = q.GetJob(Context(), *bad);
  EXPECT_EQ(failed->error, "provider exploded");
  EXPECT_TRUE(failed->completed_at);
}

TEST(MemoryQueueTest, ACompletedJobKeepsTheResultItsHandlerLeft) {
  MemoryQueue q{Context(), logging::Logger()};
  // Starts as kRetried, a value this queue should not produce, so that kFinal at the end can only
  // have come from the handler.
  std::atomic<Failure> failure{Failure::kRetried};
  q.RegisterHandler("made", [](const Context& ctx, const Job&) {
    SetJobResult(ctx, {{"images", {{{"data", "https://store/x.png"}, {"isUrl", true}}}}});
    return Error();
  });
  q.RegisterHandler("broke", [&](const Context& ctx, const Job&) {
    failure = FailureOf(ctx);  // nothing here retries
    // Leaves a result and then fails, to show that the queue discards what a failed run left
    // behind.
    SetJobResult(ctx, {{"partial", true}});
    return errors::New("no");
  });
  const std::string made = *q.Enqueue(Context(), "made", Payload::object());
  const std::string broke = *q.Enqueue(Context(), "broke", Payload::object());
  ASSERT_TRUE(Eventually([&] { return StatusOf(q, made) == JobStatus::kCompleted; }));
  ASSERT_TRUE(Eventually([&] { return StatusOf(q, broke) == JobStatus::kFailed; }));
  std::optional<nlohmann::ordered_json> result = q.GetJob(Context(), made)->result;
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["images"][0]["data"], "https://store/x.png");
  EXPECT_FALSE(q.GetJob(Context(), broke)->result) << "a failed job has no result";
  EXPECT_EQ(failure.load(), Failure::kFinal);
}

TEST(MemoryQueueTest, JobsBeyondTheCapWaitPendingInArrivalOrder) {
  // With a single pool thread, the held "slow" job keeps both "quick" jobs waiting for as long as
  // the test needs.
  MemoryQueue q{Context(), logging::Logger(), {.max_running = 1}};
  Gate first;
  q.RegisterHandler("slow", first.Returning(Error()));
  std::vector<std::string> ran;
  std::mutex mu;
  q.RegisterHandler("quick", [&](const Context&, const Job& job) {
    std::lock_guard lock(mu);
    ran.push_back(PayloadString(job.payload, "n"));
    return Error();
  });

  std::string slow = *q.Enqueue(Context(), "slow", Payload::object());
  first.started.get_future().wait();
  std::string a = *q.Enqueue(Context(), "quick", {{"n", "a"}});
  std::string b = *q.Enqueue(Context(), "quick", {{"n", "b"}});
  EXPECT_EQ(StatusOf(q, a), JobStatus::kPending);
  EXPECT_EQ(StatusOf(q, b), JobStatus::kPending);
  EXPECT_FALSE(q.GetJob(Context(), a)->started_at);

  first.release.set_value();
  // The one thread takes jobs in order, so once b has completed, a has too. No handler is running
  // then, and ran can be read without its mutex.
  ASSERT_TRUE(Eventually([&] { return StatusOf(q, b) == JobStatus::kCompleted; }));
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(StatusOf(q, slow), JobStatus::kCompleted);
}

TEST(MemoryQueueTest, CountsEachStepByTypeAndReportsTheDepth) {
  auto counts = std::make_shared<metrics::JobMetrics>(std::vector<std::string>{"slow", "quick"});
  MemoryQueue q{Context(), logging::Logger(), {.max_running = 1, .metrics = counts}};
  Gate first;
  q.RegisterHandler("slow", first.Returning(errors::New("no")));
  q.RegisterHandler("quick", [](const Context&, const Job&) { return Error(); });
  std::string slow = *q.Enqueue(Context(), "slow", Payload::object());
  // Wait until "slow" holds the only thread; otherwise the depth below could still show it as
  // pending.
  first.started.get_future().wait();
  std::string quick = *q.Enqueue(Context(), "quick", Payload::object());
  ASSERT_TRUE(q.Enqueue(Context(), "quick", Payload::object()));

  std::map<std::string, int64_t> depth;
  for (const metrics::QueueDepthRow& row : q.Depth()) depth[row.type + "/" + row.status] = row.count;
  EXPECT_EQ(depth, (std::map<std::string, int64_t>{{"quick/pending", 2}, {"slow/running", 1}}));

  first.release.set_value();
  // Run updates the metrics before it marks a job finished, so an empty depth means that the
  // counters below are final.
  ASSERT_TRUE(Eventually([&] { return q.Depth().empty(); }));
  metrics::Registry registry;
  registry.Add([counts](metrics::Families& f) { counts->Collect(f); });
  const std::string text = registry.Text();
  // The two "quick" jobs give 2 for each of their steps. "slow" failed, so it counts 1 under
  // failed and still shows a completed line, with 0.
  for (const char* line : {"korvane_jobs_enqueued_total{type=\"quick\"} 2\n", "korvane_jobs_claimed_total{type=\"quick\"} 2\n",
                           "korvane_jobs_completed_total{type=\"quick\"} 2\n", "korvane_jobs_failed_total{type=\"slow\"} 1\n",
                           "korvane_jobs_completed_total{type=\"slow\"} 0\n",
                           "korvane_job_duration_seconds_count{type=\"quick\"} 2\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

TEST(MemoryQueueTest, OneUserMayHaveOnlySoManyUnfinishedJobs) {
  EXPECT_EQ(MemoryQueueOptions{}.unfinished_cap.max_per_user, 16u);
  // Declared before the queue, so that they outlive its handler threads.
  Gate gate;
  std::atomic<int> started{0};
  // At most two unfinished jobs per user, and only "generate_image" counts towards the limit.
  MemoryQueue q{Context(), logging::Logger(), {.unfinished_cap = {.max_per_user = 2, .types = {"generate_image"}}}};
  q.RegisterHandler("generate_image", [&](const Context&, const Job&) {
    ++started;
    gate.released.wait();
    return Error();
  });
  q.RegisterHandler("generate_shot", [&](const Context&, const Job&) {
    gate.released.wait();
    return Error();
  });
  const auto owned = [&](std::string type, std::string user) {
    return q.EnqueueWithOptions(Context(), Job{.type = std::move(type), .user_id = std::move(user)});
  };
  // The first two jobs raise u1's count to 1 and then 2. The third finds the cap reached and is
  // refused, while the handlers keep the earlier ones unfinished.
  std::string first = *owned("generate_image", "u1");
  ASSERT_TRUE(owned("generate_image", "u1"));
  Result<std::string> third = owned("generate_image", "u1");
  ASSERT_FALSE(third);
  EXPECT_TRUE(errors::Is(third.error(), ErrTooManyJobs));
  EXPECT_EQ(third.error().message(), "too many jobs in progress");
  EXPECT_TRUE(owned("generate_image", "u2"));  // another user
  EXPECT_TRUE(owned("generate_image", ""));                  // no owner: not counted
  // The owner is the job's, not whatever its payload says.
  EXPECT_TRUE(q.Enqueue(Context(), "generate_image", {{"userID", "u1"}}));
  // Five jobs pass a cap of 2 because "generate_shot" is not among the capped types.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(owned("generate_shot", "u1"));  // another type

  // Finished jobs free their places.
  gate.release.set_value();
  ASSERT_TRUE(Eventually([&] { return StatusOf(q, first) == JobStatus::kCompleted; }));
  // The end of the first job takes u1 from 2 to at most 1, which leaves room for another.
  ASSERT_TRUE(Eventually([&] { return owned("generate_image", "u1").has_value(); }));
}

TEST(MemoryQueueTest, FinishedJobsAreForgottenAfterTheRetention) {
  // Atomic because the pool threads read the clock through now while the test moves it.
  std::atomic<int64_t> seconds{1'700'000'000};
  MemoryQueue q{Context(), logging::Logger(),
                {.retention = std::chrono::hours(24), .now = [&] { return Time(std::chrono::seconds(seconds.load())); }}};
  q.RegisterHandler("quick", [](const Context&, const Job&) { return Error(); });
  std::string done = *q.Enqueue(Context(), "quick", {{"userID", "u1"}});
  ASSERT_TRUE(Eventually([&] { return StatusOf(q, done) == JobStatus::kCompleted; }));

  // One second short of 24 hours the job is still readable; the next second reaches the retention
  // exactly, and that already counts as expired.
  seconds += 24 * 3600 - 1;
  EXPECT_TRUE(q.GetJob(Context(), done));
  seconds += 1;
  Result<Job> gone = q.GetJob(Context(), done);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), ErrJobNotFound);
  // The next job clears it out of memory; a job still running is never dropped.
  Gate gate;
  q.RegisterHandler("slow", gate.Returning(Error()));
  std::string running = *q.Enqueue(Context(), "slow", {{"userID", "u1"}});
  gate.started.get_future().wait();
  // Twice the retention passes while the job runs. It has no end time yet, so its age does not
  // matter.
  seconds += 48 * 3600;
  EXPECT_EQ(StatusOf(q, running), JobStatus::kRunning);
  gate.release.set_value();
  // The end time is taken from the moved clock, so the retention starts only now and the job can
  // still be read.
  ASSERT_TRUE(Eventually([&] { return q.GetJob(Context(), running)->status == JobStatus::kCompleted; }));
}

TEST(MemoryQueueTest, RootCancellationEndsRunningJobsAndStopsTheIntake) {
  auto [root, cancel_root] = WithCancel(Context());
  MemoryQueue q(root, logging::Logger(), {.max_running = 1});
  std::promise<void> started;
  q.RegisterHandler("wait", [&](const Context& ctx, const Job&) {
    started.set_value();
    // Returns only when the root is cancelled. The context's error then becomes the job's error,
    // which is why the job ends as failed.
    ctx.Wait();
    return ctx.Err();
  });
  std::atomic<bool> dropped_ran{false};
  q.RegisterHandler("later", [&](const Context&, const Job&) {
    dropped_ran = true;
    return Error();
  });

  std::string running = *q.Enqueue(Context(), "wait", Payload::object());
  // "wait" must occupy the only thread before "later" is enqueued, so that "later" is certain not
  // to have started when the root is cancelled.
  started.get_future().wait();
  std::string waiting = *q.Enqueue(Context(), "later", Payload::object());

  cancel_root();
  // Shutdown returns after the running handler has ended, so the statuses below are settled and
  // need no polling.
  q.Shutdown();
  EXPECT_EQ(StatusOf(q, running), JobStatus::kFailed);
  EXPECT_EQ(q.GetJob(Context(), running)->error, "context canceled");
  EXPECT_EQ(StatusOf(q, waiting), JobStatus::kPending);
  EXPECT_FALSE(dropped_ran);
  // The handler for "later" is still registered, so the refusal comes from the stopped queue and
  // not from a missing handler.
  Result<std::string> refused = q.Enqueue(Context(), "later", Payload::object());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errors::Is(refused.error(), ErrQueueStopped));
}

}  // namespace
}  // namespace korvane::queue

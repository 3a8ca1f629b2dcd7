// MemoryQueue: the job queue of standalone mode. Jobs live in a map in
// process memory, and each one runs in the process through the handler
// registered for its type. A finished job is kept for `retention` after it
// ended, then forgotten: GetJob answers ErrJobNotFound as for an unknown id.
// One user may have only so many generation jobs pending or running
// (UnfinishedJobCap); further ones are refused with ErrTooManyJobs.
//
// Jobs run on a WorkerPool, one pool thread per running job, at most
// max_running at once; jobs beyond that stay "pending" and start in the
// order they arrived. Status moves "pending" -> "running" -> "completed" or
// "failed" (with the handler's error text); nothing is retried.
//
// Jobs see a context derived from the root context the queue is built with.
// When that root is cancelled the queue takes no more jobs, jobs that have
// not started are dropped (they stay "pending") and running jobs see their
// context end; Shutdown (or the destructor) then waits for them.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/logging/logger.h"
#include "pkg/metrics/job_metrics.h"
#include "pkg/queue/queue.h"
#include "pkg/queue/unfinished_cap.h"
#include "pkg/queue/worker_pool.h"

namespace korvane::queue {

// Jobs running at once unless configured otherwise.
inline constexpr size_t kDefaultMaxRunning = 256;

struct MemoryQueueOptions {
  size_t max_running = kDefaultMaxRunning;
  // How long a pool thread waits for the next job before it ends.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(30)};
  UnfinishedJobCap unfinished_cap{};
  // How long a finished job stays readable.
  std::chrono::nanoseconds retention{kDefaultJobRetention};
  // The queue's clock (creation, start and end times); tests move it.
  std::function<Time()> now{};
  // Counts the jobs enqueued, run, completed and failed; none: nothing is
  // counted.
  std::shared_ptr<metrics::JobMetrics> metrics{};
};

class MemoryQueue final : public Producer, public JobReader {
 public:
  MemoryQueue(const Context& root, logging::Logger logger, MemoryQueueOptions options = {});
  ~MemoryQueue() override;
  MemoryQueue(const MemoryQueue&) = delete;
  MemoryQueue& operator=(const MemoryQueue&) = delete;

  // Runs jobs of the type with the handler; a later registration replaces an
  // earlier one.
  void RegisterHandler(std::string_view job_type, Handler handler);
  bool HasHandler(std::string_view job_type) const;

  // Fails with ErrNoHandler for a type without handler, with ErrTooManyJobs
  // when the owner has too many unfinished jobs, and with ErrQueueStopped
  // after shutdown; nothing is stored then.
  Result<std::string> Enqueue(const Context& ctx, std::string_view job_type, Payload payload) override;
  // Keeps a given identifier and creation time (new ones when empty); the
  // status is always "pending". Priority and retries play no part.
  Result<std::string> EnqueueWithOptions(const Context& ctx, Job job) override;
  // All jobs (of one owner) or none, as one batch of the cap.
  Result<std::vector<std::string>> EnqueueBatch(const Context& ctx, std::vector<Job> jobs) override;
  // ErrNoHandler or ErrTooManyJobs as Enqueue would answer.
  Error CheckRoom(const Context& ctx, const Job& job) override;
  // A copy of the job as it stands.
  Result<Job> GetJob(const Context& ctx, std::string_view id) const override;

  // The pending and running jobs of each type, with the age of the oldest
  // pending one.
  std::vector<metrics::QueueDepthRow> Depth() const;

  // Cancels the running jobs' context, drops the jobs that have not started
  // and waits for the running ones to return. Idempotent.
  void Shutdown();

 private:
  // Stores and starts the jobs when the cap admits them (as one batch when
  // `batch`); a mid-way refusal stores none of them.
  Result<std::vector<std::string>> Admit(std::vector<Job> jobs, bool batch);
  // Takes a job that finished (or never started) off its owner's count.
  // Requires mu_ held for writing.
  void ForgetUnfinished(const Job& job);
  static size_t Count(const std::map<std::string, size_t, std::less<>>& counts, std::string_view owner);
  void Run(const std::shared_ptr<Job>& job, const Handler& handler);
  // Forgets the finished jobs whose retention has passed. Requires mu_ held
  // for writing.
  void DropExpired(Time now);
  bool Expired(const Job& job, Time now) const;

  logging::Logger logger_;
  std::function<Time()> now_;
  UnfinishedJobCap unfinished_cap_;
  std::chrono::nanoseconds retention_;
  std::shared_ptr<metrics::JobMetrics> metrics_;
  Context jobs_ctx_;
  CancelFunc cancel_jobs_;

  // Guards both maps and the status fields of the stored jobs. A job's id,
  // type and payload never change once stored, so handlers read them freely.
  mutable std::shared_mutex mu_;
  std::map<std::string, Handler, std::less<>> handlers_;
  std::map<std::string, std::shared_ptr<Job>, std::less<>> jobs_;
  // Pending and running jobs per owner, outside batches and in batches;
  // owners with none are absent.
  std::map<std::string, size_t, std::less<>> unfinished_;
  std::map<std::string, size_t, std::less<>> unfinished_batched_;
  // Finished jobs in the order they ended, the oldest first.
  std::deque<std::pair<Time, std::string>> finished_;

  std::shared_ptr<WorkerPool> pool_;
  // Declared last: removed first, so the root's cancellation never reaches a
  // queue being destroyed.
  CancelRegistration on_root_cancel_;
};

}  // namespace korvane::queue

// DBQueue: the job queue of database mode. Jobs are rows of the `jobs` table
// (migration set Migrations(), directory "migrations"); the service only
// enqueues and reads them, and workers take them through the consumer
// operations below. Any number of service instances and workers may share
// one table.
//
// Row life: "pending" -> "running" (Dequeue) -> "completed" (Ack), or back to
// "pending" (Fail with attempts left, Release, RequeueStale), or "failed" (the
// final Fail). "completed" and "failed" are final. A finished row is kept for
// `retention` after it ended: GetJob then answers ErrJobNotFound as for an
// unknown id, and DeleteExpired (run by a periodic cleanup) removes it.
// The owner (Job::user_id) is the row's user_id column, NULL when there is
// none. Enqueue applies the UnfinishedJobCap, counting the user's pending and
// running rows (by the column, or for rows without it by the payload's
// "userID" or "userId", so rows from producers that do not know the column
// still count); the rows of one EnqueueBatch are inserted in one transaction
// and carry the payload key "batchId" (the same value in all of them), by
// which every instance counts them as one batch. Workers ignore the key.
//
// A worker claims only the types it has handlers for (the claim names them),
// so a job of a type that no worker handles stays "pending" until one that
// does comes. Our workers record themselves, with their types, in the
// `workers` table (worker_registry.h); an instance given a WorkerFleet
// refuses such a job at once instead.
//
// Columns beyond the original twelve, all nullable, so that a worker that
// knows none of them (one that heartbeats started_at and retries at once)
// works beside ours:
//   started_at    when the current run started; kept while it runs.
//   heartbeat_at  the last heartbeat of the current run (NULL until the
//                 first). A running row is alive by the later of started_at
//                 and heartbeat_at; RequeueStale takes back a row only when
//                 both are older than its timeout.
//   run_after     set by a Fail with attempts left to now + the caller's
//                 back-off; claiming skips a pending row until then.
//   result        written by Ack in the same statement as the completion: the
//                 object the job's completion event carried.
//
// A worker's loop, in outline (Consumer is the real one):
//
//   for (;;) {
//     Result<Job> job = queue.Dequeue(ctx, worker_id);
//     if (!job) { /* ErrNoJob: wait for an announcement or a poll tick */ continue; }
//     // Heartbeat(job->id, worker_id) every few seconds while the handler runs
//     // and until its outcome is recorded.
//     Error err = handler(ctx, *job);
//     err ? queue.Fail(ctx, job->id, worker_id, err.message(), backoff)
//         : queue.Ack(ctx, job->id, worker_id, result);
//     // An outcome the database did not take is kept and tried again.
//   }
//   // Elsewhere, now and then: queue.RequeueStale(ctx, timeout).
//
// Delivery is at least once: a job whose worker died is taken again after
// RequeueStale, so handlers must tolerate a second run. A worker changes a
// row only while it holds it (running under its id): once its claim was
// requeued as stale, its late Ack, Fail or Heartbeat changes nothing and
// answers ErrJobNotFound, whoever holds the job now.
//
// Every statement is one round trip (a batch: its count and its inserts in
// one transaction); every time written is the process's
// clock (Options::clock), passed as a parameter, never the database's NOW().
// The claim and the batched completion, which a busy worker runs all the
// time, are prepared on each connection (database/prepared.h), and written
// so that their plans read rows by the claim-order index and by the key.
// Thread-safe; keeps no state besides the pool.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/database/pool.h"
#include "pkg/embed/file_set.h"
#include "pkg/logging/logger.h"
#include "pkg/metrics/job_metrics.h"
#include "pkg/queue/queue.h"
#include "pkg/queue/unfinished_cap.h"
#include "pkg/queue/worker_fleet.h"

namespace korvane::queue {

// The queue's migration set: "migrations/001_create_jobs.sql" and the
// changes after it.
const embed::FileSet& Migrations();
inline constexpr std::string_view kMigrationsDir = "migrations";

inline constexpr int kDefaultMaxRetries = 3;
inline constexpr int kMaxMaxRetries = 100;

struct DBQueueOptions {
  std::function<Time()> clock = [] { return std::chrono::system_clock::now(); };
  // Called after each inserted row (the wake-up of idle workers, see
  // JobAnnouncer); must not block.
  std::function<void()> on_enqueued{};
  UnfinishedJobCap unfinished_cap{};
  // How long a finished row stays readable.
  std::chrono::nanoseconds retention{kDefaultJobRetention};
  // When set, a job of a type that no live worker handles is refused with
  // ErrNoWorker before anything is stored (see WorkerFleet).
  std::shared_ptr<WorkerFleet> fleet{};
  // Counts the jobs this process enqueues and the stale ones it puts back;
  // the consumer counts its claims and outcomes here too. None: nothing is
  // counted.
  std::shared_ptr<metrics::JobMetrics> metrics{};
};

// One completion of AckAll: the job and the result its Ack writes.
struct Completion {
  std::string id;
  std::optional<std::string> result{};  // the result object as JSON text
};

// The job types a claim may take; empty: none.
using JobTypes = std::vector<std::string>;

class DBQueue final : public Producer, public JobReader {
 public:
  // The logger gains component "queue".
  DBQueue(std::shared_ptr<database::Pool> pool, logging::Logger logger, DBQueueOptions options = {});

  // Inserts a "pending" row with a new identifier and max_retries 3.
  Result<std::string> Enqueue(const Context& ctx, std::string_view job_type, Payload payload) override;
  // Inserts a "pending" row: the identifier is always new and the creation
  // time now; max_retries 0 becomes 3 and anything above 100 becomes 100; a
  // null payload becomes {}. An empty type fails (matching ErrJobNotFound);
  // a job over the owner's cap fails with ErrTooManyJobs, and one that no
  // registered worker can run with ErrNoWorker. The count and the
  // insert are two statements, so instances enqueueing for the same user at
  // the same instant may pass the cap by a few jobs.
  Result<std::string> EnqueueWithOptions(const Context& ctx, Job job) override;
  // Inserts the jobs (of one owner) in one transaction, as one batch of the
  // cap: all rows or none.
  Result<std::vector<std::string>> EnqueueBatch(const Context& ctx, std::vector<Job> jobs) override;
  // ErrNoWorker or ErrTooManyJobs as an enqueue of the job would answer now.
  Error CheckRoom(const Context& ctx, const Job& job) override;
  // ErrJobNotFound for an unknown (or malformed) identifier and for a job
  // that finished longer than the retention ago.
  Result<Job> GetJob(const Context& ctx, std::string_view id) const override;
  // Deletes the rows that finished longer than the retention ago; returns
  // how many.
  Result<int64_t> DeleteExpired(const Context& ctx);

  // Claims the pending job of highest priority, oldest first, whose run_after
  // (if any) has come and whose type is one of `types`, for the worker: it
  // becomes "running" with the worker's id, started_at now and no heartbeat
  // yet. Concurrent callers never claim the same row and never wait on each
  // other's claims (FOR UPDATE SKIP LOCKED). ErrNoJob when nothing is
  // pending. Without `types`, a job of any type.
  Result<Job> Dequeue(const Context& ctx, std::string_view worker_id);
  Result<Job> Dequeue(const Context& ctx, std::string_view worker_id, const JobTypes& types);
  // Claims up to `max` pending jobs in one round trip, as Dequeue claims one,
  // and returns them in claiming order (highest priority, oldest first). An
  // empty list when nothing is pending.
  Result<std::vector<Job>> DequeueUpTo(const Context& ctx, std::string_view worker_id, size_t max);
  Result<std::vector<Job>> DequeueUpTo(const Context& ctx, std::string_view worker_id, size_t max,
                                       const JobTypes& types);
  // The three below change the row only while `worker_id` holds it (status
  // "running" under that id); otherwise (unknown, finished, requeued, taken
  // by another) they change nothing and answer ErrJobNotFound.
  //
  // Marks the job "completed" at now, with `result` (NULL when absent).
  Error Ack(const Context& ctx, std::string_view id, std::string_view worker_id,
            const std::optional<nlohmann::ordered_json>& result = std::nullopt);
  // Ack for many jobs of one worker in one statement, at one time; for each,
  // whether it was written (false where Ack would answer ErrJobNotFound).
  Result<std::vector<bool>> AckAll(const Context& ctx, std::string_view worker_id,
                                   const std::vector<Completion>& completions);
  // Counts a failed attempt and records `message`. With attempts left the job
  // goes back to "pending" (worker, start, heartbeat and completion cleared)
  // and is not claimed again before now + `retry_after` (at once when zero);
  // the attempt that reaches max_retries makes it "failed" at now, keeping
  // worker and start.
  Error Fail(const Context& ctx, std::string_view id, std::string_view worker_id, std::string_view message,
             std::chrono::milliseconds retry_after = std::chrono::milliseconds::zero());
  // Sets heartbeat_at of the running job to now.
  Error Heartbeat(const Context& ctx, std::string_view id, std::string_view worker_id);
  // Puts a running job that `worker_id` holds back to "pending" without
  // counting an attempt (worker, start cleared): a worker that stops hands
  // back what it could not finish. ErrJobNotFound when the job is not running
  // under that worker (finished, or requeued and taken by another).
  Error Release(const Context& ctx, std::string_view id, std::string_view worker_id);
  // Puts back to "pending" every running job whose started_at and heartbeat_at
  // (when set) are both older than now minus `timeout`; returns how many.
  Result<int64_t> RequeueStale(const Context& ctx, std::chrono::nanoseconds timeout);

  // The jobs of each type by status, pending and running only, with the age
  // of the oldest pending one that may run now.
  Result<std::vector<metrics::QueueDepthRow>> Depth(const Context& ctx) const;

  const std::shared_ptr<metrics::JobMetrics>& metrics() const { return options_.metrics; }

 private:
  // Claims up to `max` pending rows in one statement (the rule Dequeue
  // states); each row read back, or why it could not be.
  // Dequeue and DequeueUpTo (`types` null: any type).
  Result<Job> DequeueOne(const Context& ctx, std::string_view worker_id, const JobTypes* types);
  Result<std::vector<Job>> DequeueSome(const Context& ctx, std::string_view worker_id, size_t max,
                                       const JobTypes* types);
  // (`types` null: any type).
  Result<std::vector<Result<Job>>> Claim(const Context& ctx, std::string_view worker_id, size_t max,
                                         const JobTypes* types);
  // Inserts the jobs when the cap admits them (as one batch when `batch`).
  Result<std::vector<std::string>> Insert(const Context& ctx, std::vector<Job> jobs, bool batch);

  std::shared_ptr<database::Pool> pool_;
  logging::Logger logger_;
  DBQueueOptions options_;
};

}  // namespace korvane::queue

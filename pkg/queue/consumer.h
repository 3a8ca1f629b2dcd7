// Consumer: the claiming loop of a worker process in database mode. It takes
// jobs from the jobs table and runs each with the handler registered for its
// type, at most `concurrency` at once.
//
// Claiming: only jobs of the types in the handler map (none with an empty
// map). Up to kMaxClaimers threads claim while a slot is free, each up to
// kMaxClaimBatch jobs (as many as there are free slots) in one round trip
// (DequeueUpTo), so the round trips do not bound the throughput. A slot is
// a running handler: it is free again as soon as the handler returns, while
// its job's outcome is being written.
// When nothing is pending they sleep until Wake (an announcement that a row
// was inserted, see JobNotifier) or until poll_interval has passed, the
// safety net for lost announcements and for retries whose back-off ran out.
//
// Heartbeats and rescue: while a job runs, and until its outcome is recorded,
// its row is heartbeaten every `heartbeat`. Every worker also puts back rows
// whose run shows no sign of life for `stale_after` (their worker died), and
// checks kStaleChecksPerTimeout times per stale_after (at least once per
// heartbeat), waking its own claimers when it put any back. So a killed
// worker's jobs start again after about stale_after plus one check. A worker
// that could not reach the database judges no row stale until the database
// has answered it for a whole stale_after: after an outage every row looks
// stale, and their workers need a heartbeat's time to show they live.
//
// Outcomes: the handler's success is Ack with the result it left in its run
// (SetJobResult, job_run.h), written together with the completions of other
// jobs that finish meanwhile (AckBatcher; up to kMaxAckBatch outcomes are
// written at once beside the running handlers); its error is Fail with the
// error's text. A
// failure of a run that is not the job's last attempt (retry_count + 1 <
// max_retries) puts the job back with a back-off of
// retry_backoff * retry_backoff_factor^retry_count (at most retry_backoff_max),
// times a random factor within +-kRetryJitter, so that jobs failing together
// do not come back together. An outcome the database did not take (it did
// not answer) is kept and tried again, with the row still heartbeaten, until
// the database answers; only a stop whose grace runs out gives it up (the
// row then comes back as stale, as if the worker had died). A job of a type
// without handler, or a handler that throws, fails the job with a clear
// message and never stops the consumer.
//
// Runs that end without an outcome: a worker that looked dead (a pause longer
// than stale_after) may find its claim requeued and taken by another: the
// queue then refuses its Heartbeat, Ack and Fail. The consumer logs the lost
// job; a refused heartbeat also cancels the job's context, since another run
// now does the work. A handler's failure path asks FailureOf (job_run.h),
// which checks the claim first, so a lost run's failure is never reported.
//
// Registry: with a WorkerRegistry in the options, the worker writes its row
// of the workers table at start and with every heartbeat, forgets the rows
// of workers silent for kForgetAfter, and deletes its own row at the end of
// Stop (see worker_registry.h).
//
// Stop: no more claims; running jobs get `shutdown_grace` to finish; each one
// still running then is released (back to "pending", retry count unchanged,
// only while this worker still holds it) and its context is cancelled. Its
// handler's late outcome is then dropped, so a released job is neither
// acknowledged nor failed by this worker, and its handler sees kAbandoned.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/logging/logger.h"
#include "pkg/queue/ack_batcher.h"
#include "pkg/queue/db_queue.h"
#include "pkg/queue/queue.h"
#include "pkg/queue/worker_pool.h"
#include "pkg/queue/worker_registry.h"

namespace korvane::queue {

inline constexpr size_t kDefaultConcurrency = 32;
inline constexpr size_t kMaxClaimers = 2;
inline constexpr size_t kMaxClaimBatch = 16;
inline constexpr int kStaleChecksPerTimeout = 6;
inline constexpr double kRetryJitter = 0.2;

inline constexpr std::chrono::milliseconds kDefaultHeartbeat{std::chrono::seconds(3)};
inline constexpr std::chrono::milliseconds kDefaultStaleAfter{std::chrono::seconds(12)};

struct ConsumerOptions {
  std::string worker_id;  // host name and process id
  std::string host{};     // recorded in the registry
  std::shared_ptr<WorkerRegistry> registry{};  // none: the worker records itself nowhere
  size_t concurrency = kDefaultConcurrency;
  std::chrono::milliseconds heartbeat{kDefaultHeartbeat};
  std::chrono::milliseconds stale_after{kDefaultStaleAfter};
  std::chrono::milliseconds poll_interval{std::chrono::seconds(5)};
  std::chrono::milliseconds shutdown_grace{std::chrono::seconds(30)};
  // The wait before a failed job's next attempt: 10 s, then 60 s, then 6 min.
  std::chrono::milliseconds retry_backoff{std::chrono::seconds(10)};
  double retry_backoff_factor = 6;
  std::chrono::milliseconds retry_backoff_max{std::chrono::minutes(15)};
};

class Consumer {
 public:
  // The logger gains component "worker".
  Consumer(std::shared_ptr<DBQueue> queue, HandlerMap handlers, logging::Logger logger, ConsumerOptions options);
  // Stop().
  ~Consumer();
  Consumer(const Consumer&) = delete;
  Consumer& operator=(const Consumer&) = delete;

  // Starts the claiming threads and the maintenance thread (heartbeats, stale
  // requeue). Once only.
  void Start();
  // A job may be pending: claim now instead of at the next poll. Any thread.
  void Wake();
  // See the header comment. Idempotent; not from a handler.
  void Stop();

  // Jobs claimed and not yet settled: running, or their outcome being written.
  size_t Running() const;

 private:
  struct RunningJob;

  void ClaimLoop();
  // The slots taken: jobs claimed whose handler has not returned. mu_ held.
  size_t Busy() const { return running_.size() - recording_; }
  // Wakes the claimers that wait for a slot.
  void NotifySlotFree();
  // Hands a claimed job to the pool; a pool that stopped releases it.
  void Submit(const std::shared_ptr<RunningJob>& running);
  void MaintenanceLoop();
  // Writes this worker's row (and forgets long-silent ones when `forget`).
  void Announce(bool forget);
  void Run(std::shared_ptr<RunningJob> running);
  // Records the handler's outcome, retrying while the database does not answer.
  void Record(RunningJob& running, const Error& outcome);
  // The back-off before the attempt after `retry_count` failed ones.
  std::chrono::milliseconds RetryDelay(int retry_count);
  // Whether this worker still holds the job (a heartbeat); a refusal settles
  // the run as lost and cancels it.
  bool StillHeld(const std::shared_ptr<RunningJob>& running);
  // Notes a failed database call (an empty error is no news).
  void NoteDatabase(const Error& err);
  Error Perform(const Context& ctx, const Job& job) const;
  // "job lost: ..." with what this worker does about it.
  void LogLost(const Job& job, std::string_view consequence) const;

  std::shared_ptr<DBQueue> queue_;
  const HandlerMap handlers_;
  const JobTypes types_;  // the handlers' types
  Time started_at_;
  logging::Logger logger_;
  const ConsumerOptions options_;
  Context jobs_ctx_;
  CancelFunc cancel_jobs_;

  mutable std::mutex mu_;
  std::condition_variable changed_;  // a wake, a finished job, or stopping
  bool woken_ = false;
  bool stopping_ = false;
  bool started_ = false;
  size_t claiming_ = 0;  // jobs asked for by the claims in flight
  size_t slot_waiters_ = 0;  // claimers waiting for a free slot
  size_t recording_ = 0;  // jobs of running_ whose handler returned: their outcome is being written
  std::optional<std::chrono::steady_clock::time_point> last_database_failure_;
  std::mt19937 random_{std::random_device{}()};  // back-off jitter
  std::map<std::string, std::shared_ptr<RunningJob>, std::less<>> running_;

  std::unique_ptr<AckBatcher> acks_;
  std::unique_ptr<WorkerPool> pool_;
  std::vector<std::thread> claimers_;
  std::thread maintenance_;
};

}  // namespace korvane::queue

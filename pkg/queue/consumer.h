// Consumer: the claiming loop of a worker process in database mode. It takes
// jobs from the jobs table and runs each with the handler registered for its
// type, at most `concurrency` at once.
//
// Claiming: up to kMaxClaimers threads claim while a slot is free, each up to
// kMaxClaimBatch jobs (as many as there are free slots) in one round trip
// (DequeueUpTo), so the round trips do not bound the throughput.
// When nothing is pending they sleep until Wake (an announcement that a row
// was inserted, see JobNotifier) or until poll_interval has passed, the
// safety net for lost announcements.
//
// While a job runs its row is heartbeaten every `heartbeat`; every worker also
// puts back rows whose heartbeat is older than `stale_after` (their worker
// died), every stale_after / 2. A handler's success is Ack; its error is Fail
// with the error's text (retried as the row's max_retries allows). A job of a
// type without handler, or a handler that throws, fails the job with a clear
// message and never stops the consumer.
//
// A worker that looked dead (a pause longer than stale_after) may find its
// claim requeued and taken by another: the queue then refuses its Heartbeat,
// Ack and Fail. The consumer logs the lost job; a refused heartbeat also
// cancels the job's context, since another run now does the work.
//
// Stop: no more claims; running jobs get `shutdown_grace` to finish; each one
// still running then is released (back to "pending", retry count unchanged,
// only while this worker still holds it) and its context is cancelled. Its
// handler's late outcome is then dropped, so a released job is neither
// acknowledged nor failed by this worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/logging/logger.h"
#include "pkg/queue/db_queue.h"
#include "pkg/queue/queue.h"
#include "pkg/queue/worker_pool.h"

namespace korvane::queue {

inline constexpr size_t kDefaultConcurrency = 32;
inline constexpr size_t kMaxClaimers = 4;
inline constexpr size_t kMaxClaimBatch = 8;

struct ConsumerOptions {
  std::string worker_id;  // host name and process id
  size_t concurrency = kDefaultConcurrency;
  std::chrono::milliseconds heartbeat{std::chrono::seconds(10)};
  std::chrono::milliseconds stale_after{std::chrono::seconds(60)};
  std::chrono::milliseconds poll_interval{std::chrono::seconds(5)};
  std::chrono::milliseconds shutdown_grace{std::chrono::seconds(30)};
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

  // Jobs running now.
  size_t Running() const;

 private:
  struct RunningJob;

  void ClaimLoop();
  // Hands a claimed job to the pool; a pool that stopped releases it.
  void Submit(const std::shared_ptr<RunningJob>& running);
  void MaintenanceLoop();
  void Run(std::shared_ptr<RunningJob> running);
  Error Perform(const Context& ctx, const Job& job) const;
  // "job lost: ..." with what this worker does about it.
  void LogLost(const Job& job, std::string_view consequence) const;

  std::shared_ptr<DBQueue> queue_;
  const HandlerMap handlers_;
  logging::Logger logger_;
  const ConsumerOptions options_;
  Context jobs_ctx_;
  CancelFunc cancel_jobs_;

  mutable std::mutex mu_;
  std::condition_variable changed_;  // a wake, a finished job, or stopping
  bool woken_ = false;
  bool stopping_ = false;
  bool started_ = false;
  size_t claiming_ = 0;  // Dequeue calls in flight
  std::map<std::string, std::shared_ptr<RunningJob>, std::less<>> running_;

  std::unique_ptr<WorkerPool> pool_;
  std::vector<std::thread> claimers_;
  std::thread maintenance_;
};

}  // namespace korvane::queue

/*
 * Keeps jobs in a map and runs them on a pool in this process. The enqueue calls meet in Admit,
 * which checks handlers and the owner's cap, stores the jobs and submits them; a pool thread then
 * takes each through Run, which calls the handler and records the outcome. Callers, readers and
 * pool threads share the maps and job states under mu_, which is not held while a handler runs.
 * Finished jobs are removed when a later job is admitted or ends, not by a timer.
 */
#include "pkg/queue/memory_queue.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "pkg/logging/encode.h"
#include "pkg/queue/errors.h"
#include "pkg/queue/job_run.h"
#include "pkg/uuid/uuid.h"

namespace korvane::queue {
namespace {

Time SystemNow() { return std::chrono::system_clock::now(); }

// The job type in double quotes, escaped as in a JSON string.
std::string Quoted(std::string_view text) {
  std::string out;
  logging::encode::AppendJSONString(out, text);
  return out;
}

}  // namespace

MemoryQueue::MemoryQueue(const Context& root, logging::Logger logger, MemoryQueueOptions options)
    : logger_(std::move(logger)),
      now_(options.now ? std::move(options.now) : std::function<Time()>(SystemNow)),
      unfinished_cap_(std::move(options.unfinished_cap)),
      retention_(options.retention),
      metrics_(options.metrics),
      pool_(std::make_shared<WorkerPool>(
          WorkerPoolOptions{.max_threads = options.max_running, .idle_timeout = options.idle_timeout})) {
  auto [ctx, cancel] = WithCancel(root);
  jobs_ctx_ = ctx;
  cancel_jobs_ = cancel;
  // The callback holds the pool weakly and does not touch the queue, so a registration on a
  // long-lived root does not keep the pool alive. BeginStop is used here because waiting for
  // running jobs is left to Shutdown.
  on_root_cancel_ = root.OnCancel([pool = std::weak_ptr<WorkerPool>(pool_)] {
    if (auto alive = pool.lock()) alive->BeginStop();
  });
}

MemoryQueue::~MemoryQueue() {
  on_root_cancel_.Reset();
  Shutdown();
}

void MemoryQueue::Shutdown() {
  // Cancel before stopping: Stop waits for running handlers, and one that waits on its context
  // would otherwise never return.
  cancel_jobs_();
  pool_->Stop();
}

void MemoryQueue::RegisterHandler(std::string_view job_type, Handler handler) {
  {
    std::unique_lock lock(mu_);
    handlers_.insert_or_assign(std::string(job_type), std::move(handler));
  }
  logger_.Info("registered in-memory job handler", {{"job_type", job_type}});
}

bool MemoryQueue::HasHandler(std::string_view job_type) const {
  std::shared_lock lock(mu_);
  return handlers_.find(job_type) != handlers_.end();
}

Result<std::string> MemoryQueue::Enqueue(const Context& ctx, std::string_view job_type, Payload payload) {
  Job job;
  job.type = std::string(job_type);
  job.payload = std::move(payload);
  return EnqueueWithOptions(ctx, std::move(job));
}

Result<std::string> MemoryQueue::EnqueueWithOptions(const Context&, Job given) {
  std::vector<Job> jobs;
  jobs.push_back(std::move(given));
  Result<std::vector<std::string>> ids = Admit(std::move(jobs), /*batch=*/false);
  if (!ids) return Fail(ids.error());
  // One job went in, so a successful Admit returns exactly one id and front() exists.
  return std::move(ids->front());
}

Result<std::vector<std::string>> MemoryQueue::EnqueueBatch(const Context&, std::vector<Job> jobs) {
  // Admit reads the first job to find the owner, so an empty batch must not reach it.
  if (jobs.empty()) return std::vector<std::string>{};
  return Admit(std::move(jobs), /*batch=*/true);
}

// Answers for this moment only and reserves nothing. Another enqueue may take the last place
// before the caller's own, which is why Admit checks the cap again.
Error MemoryQueue::CheckRoom(const Context&, const Job& job) {
  if (!HasHandler(job.type)) {
    return Error(fmt::format("no handler registered for job type {}", Quoted(job.type)), {ErrNoHandler});
  }
  const std::string owner = unfinished_cap_.CountedOwner(job);
  if (owner.empty()) return Error();
  std::shared_lock lock(mu_);
  if (!unfinished_cap_.Admits(Count(unfinished_, owner), Count(unfinished_batched_, owner) > 0, false)) {
    return ErrTooManyJobs;
  }
  return Error();
}

// Looks up with find instead of operator[], so asking about an owner without jobs adds no entry.
size_t MemoryQueue::Count(const std::map<std::string, size_t, std::less<>>& counts, std::string_view owner) {
  auto it = counts.find(owner);
  return it == counts.end() ? 0 : it->second;
}

void MemoryQueue::ForgetUnfinished(const Job& job) {
  const std::string owner = unfinished_cap_.CountedOwner(job);
  if (owner.empty()) return;
  // The payload does not change once the job is stored, so InBatch picks the map that Admit
  // counted the job in.
  auto& counts = InBatch(job) ? unfinished_batched_ : unfinished_;
  // A count of 2 drops to 1 and stays; a count of 1 drops to 0 and its entry goes, so the maps do
  // not grow with every owner ever seen.
  if (auto it = counts.find(owner); it != counts.end() && --it->second == 0) counts.erase(it);
}

// Works in three steps: prepare all jobs, store them under one write lock, then submit them.
// Nothing is stored during preparation, so a third job without a handler leaves no trace of the
// first two. Requires at least one job.
Result<std::vector<std::string>> MemoryQueue::Admit(std::vector<Job> given, bool batch) {
  const Time now = now_();
  const std::string batch_id = batch ? uuid::NewUUID() : std::string();
  std::vector<std::pair<std::shared_ptr<Job>, Handler>> jobs;
  jobs.reserve(given.size());
  {
    std::shared_lock lock(mu_);
    for (Job& one : given) {
      auto job = std::make_shared<Job>(std::move(one));
      if (job->id.empty()) job->id = uuid::NewUUID();
      if (job->created_at == Time{}) job->created_at = now;
      job->status = JobStatus::kPending;
      if (batch) job->payload[std::string(kBatchKey)] = batch_id;
      auto it = handlers_.find(job->type);
      if (it == handlers_.end()) {
        return Fail(Error(fmt::format("no handler registered for job type {}", Quoted(job->type)), {ErrNoHandler}));
      }
      // The handler is copied, so a registration that replaces it later does not affect jobs
      // already admitted.
      jobs.emplace_back(std::move(job), it->second);
    }
  }
  if (jobs_ctx_.Done()) return Fail(ErrQueueStopped);
  // The jobs of one call share their owner (one request makes them).
  const std::string owner = unfinished_cap_.CountedOwner(*jobs.front().first);
  {
    // The cap check and the counting share one write lock. With a gap between them, two calls
    // could both see the last free place and both take it.
    std::unique_lock lock(mu_);
    DropExpired(now);
    if (!owner.empty()) {
      if (!unfinished_cap_.Admits(Count(unfinished_, owner), Count(unfinished_batched_, owner) > 0, batch)) {
        return Fail(ErrTooManyJobs);
      }
    }
    for (const auto& entry : jobs) {
      const std::shared_ptr<Job>& job = entry.first;
      if (!owner.empty()) ++(InBatch(*job) ? unfinished_batched_ : unfinished_)[owner];
      jobs_.insert_or_assign(job->id, job);
    }
  }

  std::vector<std::string> ids;
  ids.reserve(jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    std::shared_ptr<Job> job = jobs[i].first;
    Handler handler = std::move(jobs[i].second);
    logger_.Info("dispatching in-memory job", {{"job_id", job->id}, {"job_type", job->type}});
    // The task shares ownership of the job, which stays alive even if its map entry is replaced or
    // erased. It uses this freely because Shutdown waits for running tasks before the queue's
    // members go.
    if (!pool_->Submit([this, job, handler = std::move(handler)] { Run(job, handler); })) {
      // Stopped meanwhile: the jobs not handed over are forgotten.
      std::unique_lock lock(mu_);
      for (size_t j = i; j < jobs.size(); ++j) {
        jobs_.erase(jobs[j].first->id);
        ForgetUnfinished(*jobs[j].first);
      }
      return Fail(ErrQueueStopped);
    }
    if (metrics_) metrics_->Enqueued(job->type);
    ids.push_back(job->id);
  }
  return ids;
}

void MemoryQueue::Run(const std::shared_ptr<Job>& job, const Handler& handler) {
  {
    std::unique_lock lock(mu_);
    job->status = JobStatus::kRunning;
    job->started_at = now_();
  }
  if (metrics_) metrics_->Claimed(job->type);
  // Nothing here retries: every run is the job's last attempt.
  auto run = std::make_shared<JobRun>(/*last_attempt=*/true);
  // Durations come from the steady clock, since now_ may be replaced by tests and the system clock
  // can be adjusted.
  const auto started = std::chrono::steady_clock::now();
  // Called without mu_, so a slow handler does not block GetJob, and a handler may itself enqueue
  // jobs.
  Error err = handler(WithJobRun(jobs_ctx_, run), *job);
  if (metrics_) {
    const auto took = std::chrono::steady_clock::now() - started;
    if (err) {
      metrics_->Failed(job->type, took);
    } else {
      metrics_->Completed(job->type, took);
    }
  }
  {
    // One lock covers the whole outcome: a reader that sees "completed" also finds the result and
    // end time, and the owner's place is already free.
    std::unique_lock lock(mu_);
    job->status = err ? JobStatus::kFailed : JobStatus::kCompleted;
    if (err) job->error = err.message();
    if (!err) job->result = run->TakeResult();
    job->completed_at = now_();
    ForgetUnfinished(*job);
    // The end time is taken under the same lock as this append, which keeps finished_ in end order
    // as DropExpired expects.
    finished_.emplace_back(*job->completed_at, job->id);
    // With a retention of zero this erases the job that just ended; the caller's shared_ptr keeps
    // it valid for the log lines below.
    DropExpired(*job->completed_at);
  }
  if (err) {
    logger_.Error("in-memory job failed", {{"job_id", job->id}, {"job_type", job->type}, {"error", err}});
  } else {
    logger_.Info("in-memory job completed", {{"job_id", job->id}, {"job_type", job->type}});
  }
}

std::vector<metrics::QueueDepthRow> MemoryQueue::Depth() const {
  const Time now = now_();
  // The keys view type strings inside the stored jobs. They stay valid because the lock below is
  // held until the function returns.
  std::map<std::pair<std::string_view, JobStatus>, metrics::QueueDepthRow> rows;
  std::shared_lock lock(mu_);
  for (const auto& [id, job] : jobs_) {
    if (job->status != JobStatus::kPending && job->status != JobStatus::kRunning) continue;
    metrics::QueueDepthRow& row = rows[{job->type, job->status}];
    // The first job of a type and status fills in the row's labels; later ones only raise the
    // count.
    if (row.count++ == 0) {
      row.type = job->type;
      row.status = std::string(StatusName(job->status));
    }
    if (job->status == JobStatus::kPending) {
      row.oldest_seconds = std::max(row.oldest_seconds, std::chrono::duration<double>(now - job->created_at).count());
    }
  }
  std::vector<metrics::QueueDepthRow> out;
  out.reserve(rows.size());
  for (auto& [key, row] : rows) out.push_back(std::move(row));
  return out;
}

Result<Job> MemoryQueue::GetJob(const Context&, std::string_view id) const {
  const Time now = now_();
  std::shared_lock lock(mu_);
  auto it = jobs_.find(id);
  // An expired job may still be in the map until the next admission or finish clears it, so its
  // age is checked here too.
  if (it == jobs_.end() || Expired(*it->second, now)) return Fail(ErrJobNotFound);
  return *it->second;
}

bool MemoryQueue::Expired(const Job& job, Time now) const {
  // An unfinished job has no end time and so cannot expire. With a retention of 24 hours, a job is
  // readable at 23:59:59 after its end and gone at 24:00:00.
  return job.completed_at && now - *job.completed_at >= retention_;
}

void MemoryQueue::DropExpired(Time now) {
  // The oldest end comes first, so the loop can stop at the first entry that is still within its
  // retention.
  while (!finished_.empty() && now - finished_.front().first >= retention_) {
    auto it = jobs_.find(finished_.front().second);
    // The id may have been taken again by a later job that has not ended.
    if (it != jobs_.end() && Expired(*it->second, now)) jobs_.erase(it);
    finished_.pop_front();
  }
}

}  // namespace korvane::queue

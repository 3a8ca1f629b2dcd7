#include "pkg/queue/memory_queue.h"

#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "pkg/logging/encode.h"
#include "pkg/queue/errors.h"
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
      pool_(std::make_shared<WorkerPool>(
          WorkerPoolOptions{.max_threads = options.max_running, .idle_timeout = options.idle_timeout})) {
  auto [ctx, cancel] = WithCancel(root);
  jobs_ctx_ = ctx;
  cancel_jobs_ = cancel;
  on_root_cancel_ = root.OnCancel([pool = std::weak_ptr<WorkerPool>(pool_)] {
    if (auto alive = pool.lock()) alive->BeginStop();
  });
}

MemoryQueue::~MemoryQueue() {
  on_root_cancel_.Reset();
  Shutdown();
}

void MemoryQueue::Shutdown() {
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
  auto job = std::make_shared<Job>(std::move(given));
  if (job->id.empty()) job->id = uuid::NewUUID();
  const Time now = now_();
  if (job->created_at == Time{}) job->created_at = now;
  job->status = JobStatus::kPending;
  const std::string owner = unfinished_cap_.CountedOwner(*job);

  Handler handler;
  {
    std::shared_lock lock(mu_);
    auto it = handlers_.find(job->type);
    if (it == handlers_.end()) {
      return Fail(Error(fmt::format("no handler registered for job type {}", Quoted(job->type)), {ErrNoHandler}));
    }
    handler = it->second;
  }
  if (jobs_ctx_.Done()) return Fail(ErrQueueStopped);
  {
    std::unique_lock lock(mu_);
    DropExpired(now);
    if (!owner.empty()) {
      size_t& count = unfinished_[owner];
      if (count >= unfinished_cap_.max_per_user) {
        if (count == 0) unfinished_.erase(owner);
        return Fail(ErrTooManyJobs);
      }
      ++count;
    }
    jobs_.insert_or_assign(job->id, job);
  }

  logger_.Info("dispatching in-memory job", {{"job_id", job->id}, {"job_type", job->type}});
  bool accepted = pool_->Submit([this, job, handler = std::move(handler)] { Run(job, handler); });
  if (!accepted) {
    std::unique_lock lock(mu_);
    jobs_.erase(job->id);
    if (!owner.empty() && --unfinished_[owner] == 0) unfinished_.erase(owner);
    return Fail(ErrQueueStopped);
  }
  return job->id;
}

void MemoryQueue::Run(const std::shared_ptr<Job>& job, const Handler& handler) {
  {
    std::unique_lock lock(mu_);
    job->status = JobStatus::kRunning;
    job->started_at = now_();
  }
  Error err = handler(jobs_ctx_, *job);
  {
    std::unique_lock lock(mu_);
    job->status = err ? JobStatus::kFailed : JobStatus::kCompleted;
    if (err) job->error = err.message();
    job->completed_at = now_();
    if (auto it = unfinished_.find(unfinished_cap_.CountedOwner(*job)); it != unfinished_.end() && --it->second == 0) {
      unfinished_.erase(it);
    }
    finished_.emplace_back(*job->completed_at, job->id);
    DropExpired(*job->completed_at);
  }
  if (err) {
    logger_.Error("in-memory job failed", {{"job_id", job->id}, {"job_type", job->type}, {"error", err}});
  } else {
    logger_.Info("in-memory job completed", {{"job_id", job->id}, {"job_type", job->type}});
  }
}

Result<Job> MemoryQueue::GetJob(const Context&, std::string_view id) const {
  const Time now = now_();
  std::shared_lock lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end() || Expired(*it->second, now)) return Fail(ErrJobNotFound);
  return *it->second;
}

bool MemoryQueue::Expired(const Job& job, Time now) const {
  return job.completed_at && now - *job.completed_at >= retention_;
}

void MemoryQueue::DropExpired(Time now) {
  while (!finished_.empty() && now - finished_.front().first >= retention_) {
    auto it = jobs_.find(finished_.front().second);
    // The id may have been taken again by a later job that has not ended.
    if (it != jobs_.end() && Expired(*it->second, now)) jobs_.erase(it);
    finished_.pop_front();
  }
}

}  // namespace korvane::queue

#include "pkg/queue/memory_queue.h"

#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "pkg/logging/encode.h"
#include "pkg/queue/errors.h"
#include "pkg/uuid/uuid.h"

namespace korvane::queue {
namespace {

Time Now() { return std::chrono::system_clock::now(); }

// The job type in double quotes, escaped as in a JSON string.
std::string Quoted(std::string_view text) {
  std::string out;
  logging::encode::AppendJSONString(out, text);
  return out;
}

}  // namespace

MemoryQueue::MemoryQueue(const Context& root, logging::Logger logger, MemoryQueueOptions options)
    : logger_(std::move(logger)),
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
  if (job->created_at == Time{}) job->created_at = Now();
  job->status = JobStatus::kPending;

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
    jobs_.insert_or_assign(job->id, job);
  }

  logger_.Info("dispatching in-memory job", {{"job_id", job->id}, {"job_type", job->type}});
  bool accepted = pool_->Submit([this, job, handler = std::move(handler)] { Run(job, handler); });
  if (!accepted) {
    std::unique_lock lock(mu_);
    jobs_.erase(job->id);
    return Fail(ErrQueueStopped);
  }
  return job->id;
}

void MemoryQueue::Run(const std::shared_ptr<Job>& job, const Handler& handler) {
  {
    std::unique_lock lock(mu_);
    job->status = JobStatus::kRunning;
    job->started_at = Now();
  }
  Error err = handler(jobs_ctx_, *job);
  {
    std::unique_lock lock(mu_);
    job->status = err ? JobStatus::kFailed : JobStatus::kCompleted;
    if (err) job->error = err.message();
    job->completed_at = Now();
  }
  if (err) {
    logger_.Error("in-memory job failed", {{"job_id", job->id}, {"job_type", job->type}, {"error", err}});
  } else {
    logger_.Info("in-memory job completed", {{"job_id", job->id}, {"job_type", job->type}});
  }
}

Result<Job> MemoryQueue::GetJob(const Context&, std::string_view id) const {
  std::shared_lock lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return Fail(ErrJobNotFound);
  return *it->second;
}

}  // namespace korvane::queue

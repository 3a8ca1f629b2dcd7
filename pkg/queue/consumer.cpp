#include "pkg/queue/consumer.h"

#include <algorithm>
#include <exception>
#include <vector>

#include <fmt/format.h>

#include "pkg/queue/errors.h"

namespace korvane::queue {

// One claimed job. `state` decides, once, whether the handler's outcome, a
// release on stop, or the discovery that the claim was lost ends it.
struct Consumer::RunningJob {
  enum class State { kRunning, kFinishing, kReleased, kLost };

  Job job;
  Context ctx;
  CancelFunc cancel;
  std::mutex mu;
  State state = State::kRunning;  // guarded by mu

  // Moves from kRunning to `next`; false when another outcome came first.
  bool Settle(State next) {
    std::lock_guard lock(mu);
    if (state != State::kRunning) return false;
    state = next;
    return true;
  }
};

Consumer::Consumer(std::shared_ptr<DBQueue> queue, HandlerMap handlers, logging::Logger logger, ConsumerOptions options)
    : queue_(std::move(queue)),
      handlers_(std::move(handlers)),
      logger_(logger.WithComponent("worker")),
      options_(std::move(options)) {
  std::tie(jobs_ctx_, cancel_jobs_) = WithCancel(Context::Background());
  pool_ = std::make_unique<WorkerPool>(
      WorkerPoolOptions{.max_threads = std::max<size_t>(options_.concurrency, 1), .idle_timeout = std::chrono::seconds(30)});
}

Consumer::~Consumer() { Stop(); }

void Consumer::Start() {
  std::lock_guard lock(mu_);
  if (started_ || stopping_) return;
  started_ = true;
  const size_t claimers = std::clamp<size_t>(options_.concurrency, 1, kMaxClaimers);
  for (size_t i = 0; i < claimers; ++i) claimers_.emplace_back([this] { ClaimLoop(); });
  maintenance_ = std::thread([this] { MaintenanceLoop(); });
}

void Consumer::Wake() {
  {
    std::lock_guard lock(mu_);
    woken_ = true;
  }
  changed_.notify_all();
}

size_t Consumer::Running() const {
  std::lock_guard lock(mu_);
  return running_.size();
}

void Consumer::ClaimLoop() {
  const size_t slots = std::max<size_t>(options_.concurrency, 1);
  while (true) {
    size_t wanted = 0;
    {
      std::unique_lock lock(mu_);
      // A claim in flight holds its slots, so claimers never overshoot.
      changed_.wait(lock, [&] { return stopping_ || running_.size() + claiming_ < slots; });
      if (stopping_) return;
      wanted = std::min(kMaxClaimBatch, slots - running_.size() - claiming_);
      claiming_ += wanted;
      // A notification from now on asks for another look.
      woken_ = false;
    }
    Result<std::vector<Job>> jobs = queue_->DequeueUpTo(jobs_ctx_, options_.worker_id, wanted);
    if (!jobs || jobs->empty()) {
      if (!jobs) logger_.Warn("dequeue failed", {{"error", jobs.error().message()}});
      std::unique_lock lock(mu_);
      claiming_ -= wanted;
      changed_.wait_for(lock, options_.poll_interval, [&] { return stopping_ || woken_; });
      continue;
    }
    std::vector<std::shared_ptr<RunningJob>> claimed;
    claimed.reserve(jobs->size());
    for (Job& job : *jobs) {
      auto running = std::make_shared<RunningJob>();
      std::tie(running->ctx, running->cancel) = WithCancel(jobs_ctx_);
      running->job = std::move(job);
      logger_.Info("job started", {{"job_id", running->job.id}, {"type", running->job.type}});
      claimed.push_back(std::move(running));
    }
    {
      std::lock_guard lock(mu_);
      for (const auto& running : claimed) running_[running->job.id] = running;
      claiming_ -= wanted;
    }
    // Slots the claim did not fill are free again.
    if (claimed.size() < wanted) changed_.notify_all();
    for (const auto& running : claimed) Submit(running);
  }
}

void Consumer::Submit(const std::shared_ptr<RunningJob>& running) {
  if (pool_->Submit([this, running] { Run(running); })) return;
  // Stopping: the job never started, so it goes back as it came.
  if (running->Settle(RunningJob::State::kReleased)) {
    (void)queue_->Release(Context::Background(), running->job.id, options_.worker_id);
  }
  std::lock_guard lock(mu_);
  running_.erase(running->job.id);
}

Error Consumer::Perform(const Context& ctx, const Job& job) const {
  auto it = handlers_.find(job.type);
  if (it == handlers_.end()) return errors::New(fmt::format("unknown job type: \"{}\"", job.type));
  try {
    return it->second(ctx, job);
  } catch (const std::exception& e) {
    return errors::New(fmt::format("job handler failed: {}", e.what()));
  } catch (...) {
    return errors::New("job handler failed");
  }
}

void Consumer::Run(std::shared_ptr<RunningJob> running) {
  const Job& job = running->job;
  Error outcome = Perform(running->ctx, job);
  if (running->Settle(RunningJob::State::kFinishing)) {
    // The outcome is recorded even while stopping: a finished job is done.
    const Context ctx = Context::Background();
    if (outcome) {
      logger_.Warn("job failed", {{"job_id", job.id}, {"type", job.type}, {"error", outcome.message()}});
      Error err = queue_->Fail(ctx, job.id, options_.worker_id, outcome.message());
      if (errors::Is(err, ErrJobNotFound)) {
        LogLost(job, "its failure is not recorded");
      } else if (err) {
        logger_.Error("failed to record job failure", {{"job_id", job.id}, {"error", err.message()}});
      }
    } else {
      logger_.Info("job completed", {{"job_id", job.id}, {"type", job.type}});
      Error err = queue_->Ack(ctx, job.id, options_.worker_id);
      if (errors::Is(err, ErrJobNotFound)) {
        LogLost(job, "its completion is not recorded");
      } else if (err) {
        logger_.Error("failed to record job completion", {{"job_id", job.id}, {"error", err.message()}});
      }
    }
  }
  running->cancel();
  {
    std::lock_guard lock(mu_);
    running_.erase(job.id);
  }
  changed_.notify_all();
}

void Consumer::LogLost(const Job& job, std::string_view consequence) const {
  logger_.Warn("job lost: its claim was requeued as stale", {{"job_id", job.id}, {"type", job.type},
                                                             {"worker_id", options_.worker_id}, {"action", consequence}});
}

void Consumer::MaintenanceLoop() {
  using Clock = std::chrono::steady_clock;
  const auto requeue_every = std::max<std::chrono::milliseconds>(options_.stale_after / 2, std::chrono::milliseconds(1));
  auto next_heartbeat = Clock::now() + options_.heartbeat;
  auto next_requeue = Clock::now();  // once at start: the jobs of a worker that died before this one came up
  while (true) {
    std::vector<std::shared_ptr<RunningJob>> beating;
    bool requeue = false;
    {
      std::unique_lock lock(mu_);
      changed_.wait_until(lock, std::min(next_heartbeat, next_requeue),
                          [&] { return stopping_ && running_.empty(); });
      if (stopping_ && running_.empty()) return;
      const auto now = Clock::now();
      if (now >= next_heartbeat) {
        for (const auto& [id, running] : running_) beating.push_back(running);
        next_heartbeat = now + options_.heartbeat;
      }
      if (now >= next_requeue && !stopping_) {
        requeue = true;
        next_requeue = now + requeue_every;
      }
    }
    for (const auto& running : beating) {
      {
        std::lock_guard lock(running->mu);
        if (running->state != RunningJob::State::kRunning) continue;
      }
      Error err = queue_->Heartbeat(Context::Background(), running->job.id, options_.worker_id);
      if (errors::Is(err, ErrJobNotFound)) {
        // Requeued as stale (this worker looked dead): the row is another
        // claim's now, so this run's outcome no longer counts.
        if (running->Settle(RunningJob::State::kLost)) {
          LogLost(running->job, "cancelling it");
          running->cancel();
        }
      } else if (err) {
        logger_.Warn("heartbeat failed", {{"job_id", running->job.id}, {"error", err.message()}});
      }
    }
    if (requeue) {
      Result<int64_t> requeued = queue_->RequeueStale(Context::Background(), options_.stale_after);
      if (!requeued) logger_.Warn("requeue of stale jobs failed", {{"error", requeued.error().message()}});
    }
  }
}

void Consumer::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& claimer : claimers_) claimer.join();

  std::vector<std::shared_ptr<RunningJob>> left;
  {
    std::unique_lock lock(mu_);
    if (!running_.empty()) logger_.Info("waiting for running jobs", {{"count", static_cast<int64_t>(running_.size())}});
    changed_.wait_for(lock, options_.shutdown_grace, [&] { return running_.empty(); });
    for (const auto& [id, running] : running_) left.push_back(running);
  }
  for (const auto& running : left) {
    if (!running->Settle(RunningJob::State::kReleased)) continue;
    if (Error err = queue_->Release(Context::Background(), running->job.id, options_.worker_id)) {
      logger_.Warn("failed to release job", {{"job_id", running->job.id}, {"error", err.message()}});
    } else {
      logger_.Info("job released", {{"job_id", running->job.id}, {"type", running->job.type}});
    }
  }
  cancel_jobs_();
  pool_->Stop();
  changed_.notify_all();
  if (maintenance_.joinable()) maintenance_.join();
}

}  // namespace korvane::queue

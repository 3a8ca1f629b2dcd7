#include "pkg/queue/consumer.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include <fmt/format.h>

#include "pkg/queue/errors.h"
#include "pkg/queue/job_run.h"

namespace korvane::queue {

// One claimed job. `state` decides, once, whether the handler's outcome, a
// release on stop, or the discovery that the claim was lost ends it. While
// kFinishing the outcome is being recorded (and the row still heartbeaten).
struct Consumer::RunningJob {
  enum class State { kRunning, kFinishing, kReleased, kLost };

  Job job;
  Context ctx;  // carries `run`
  CancelFunc cancel;
  std::shared_ptr<JobRun> run;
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
      types_([this] {
        JobTypes types;
        for (const auto& [type, handler] : handlers_) types.push_back(type);
        return types;
      }()),
      started_at_(std::chrono::system_clock::now()),
      logger_(logger.WithComponent("worker")),
      options_(std::move(options)) {
  std::tie(jobs_ctx_, cancel_jobs_) = WithCancel(Context::Background());
  acks_ = std::make_unique<AckBatcher>(queue_, options_.worker_id);
  // Beyond the handlers' threads, threads that wait for their job's outcome
  // to be written: a handler's slot is free as soon as it returns.
  pool_ = std::make_unique<WorkerPool>(WorkerPoolOptions{
      .max_threads = std::max<size_t>(options_.concurrency, 1) + kMaxAckBatch, .idle_timeout = std::chrono::seconds(30)});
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
      ++slot_waiters_;
      changed_.wait(lock, [&] { return stopping_ || Busy() + claiming_ < slots; });
      --slot_waiters_;
      if (stopping_) return;
      wanted = std::min(kMaxClaimBatch, slots - Busy() - claiming_);
      claiming_ += wanted;
      // A notification from now on asks for another look.
      woken_ = false;
    }
    Result<std::vector<Job>> jobs = queue_->DequeueUpTo(jobs_ctx_, options_.worker_id, wanted, types_);
    if (!jobs || jobs->empty()) {
      if (!jobs) logger_.Warn("dequeue failed", {{"error", jobs.error().message()}});
      NoteDatabase(jobs ? Error() : jobs.error());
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
      std::weak_ptr<RunningJob> weak = running;
      running->run = std::make_shared<JobRun>(running->job.retry_count + 1 >= running->job.max_retries,
                                              [this, weak] { return StillHeld(weak.lock()); });
      running->ctx = WithJobRun(running->ctx, running->run);
      logger_.Debug("job started", {{"job_id", running->job.id}, {"type", running->job.type}});
      if (const auto& counts = queue_->metrics()) counts->Claimed(running->job.type);
      claimed.push_back(std::move(running));
    }
    {
      std::lock_guard lock(mu_);
      for (const auto& running : claimed) running_[running->job.id] = running;
      claiming_ -= wanted;
    }
    // Slots the claim did not fill are free again.
    if (claimed.size() < wanted) NotifySlotFree();
    for (const auto& running : claimed) Submit(running);
  }
}

void Consumer::NotifySlotFree() {
  {
    std::lock_guard lock(mu_);
    // Claimers that wait for work, not for a slot, need not wake.
    if (slot_waiters_ == 0) return;
  }
  changed_.notify_all();
}

void Consumer::Submit(const std::shared_ptr<RunningJob>& running) {
  if (pool_->Submit([this, running] { Run(running); })) return;
  // Stopping: the job never started, so it goes back as it came.
  if (running->Settle(RunningJob::State::kReleased)) {
    Error err = queue_->Release(Context::Background(), running->job.id, options_.worker_id);
    // A failed release is no news here: the row comes back as stale.
    if (const auto& counts = queue_->metrics(); counts && !err) counts->Released(running->job.type);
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
  const auto started = std::chrono::steady_clock::now();
  Error outcome = Perform(running->ctx, job);
  const auto took = std::chrono::steady_clock::now() - started;
  // A released or lost run ends here: its outcome is no one's to record.
  const bool record = running->Settle(RunningJob::State::kFinishing);
  if (record) {
    if (const auto& counts = queue_->metrics()) {
      if (outcome) {
        counts->Failed(job.type, took);
      } else {
        counts->Completed(job.type, took);
      }
    }
    // The slot is free while the outcome is written.
    {
      std::lock_guard lock(mu_);
      ++recording_;
    }
    NotifySlotFree();
    Record(*running, outcome);
  }
  running->cancel();
  bool last = false;
  {
    std::lock_guard lock(mu_);
    if (record) --recording_;
    running_.erase(job.id);
    last = running_.empty();
  }
  // Stop and the maintenance thread wait for the last job to end.
  if (last) changed_.notify_all();
  if (!record) NotifySlotFree();
}

void Consumer::Record(RunningJob& running, const Error& outcome) {
  const Job& job = running.job;
  const bool last_attempt = running.run->last_attempt();
  std::chrono::milliseconds retry_after{0};
  if (!outcome) {
    logger_.Debug("job completed", {{"job_id", job.id}, {"type", job.type}});
  } else if (last_attempt) {
    logger_.Warn("job failed", {{"job_id", job.id}, {"type", job.type}, {"error", outcome.message()}});
  } else {
    retry_after = RetryDelay(job.retry_count);
    logger_.Warn("job attempt failed, will retry",
                 {{"job_id", job.id}, {"type", job.type}, {"error", outcome.message()}, {"retry_in", retry_after},
                  {"attempt", job.retry_count + 1}, {"max_retries", job.max_retries}});
  }
  const std::optional<nlohmann::ordered_json> result = outcome ? std::nullopt : running.run->TakeResult();
  // The outcome is recorded even while stopping: a finished job is done. A
  // database that does not answer is asked again (the row is heartbeaten
  // meanwhile) until it does, or until the shutdown grace has passed.
  auto delay = std::chrono::milliseconds(200);
  for (int attempt = 0;; ++attempt) {
    const Context ctx = Context::Background();
    Error err = outcome ? queue_->Fail(ctx, job.id, options_.worker_id, outcome.message(), retry_after)
                        : acks_->Ack(job.id, result);
    if (!errors::Is(err, ErrJobNotFound)) NoteDatabase(err);
    if (!err) {
      if (attempt > 0) logger_.Info("job outcome recorded", {{"job_id", job.id}, {"attempts", attempt + 1}});
      return;
    }
    if (errors::Is(err, ErrJobNotFound)) {
      LogLost(job, outcome ? "its failure is not recorded" : "its completion is not recorded");
      return;
    }
    if (attempt == 0) {
      logger_.Warn(outcome ? "failed to record job failure, will retry" : "failed to record job completion, will retry",
                   {{"job_id", job.id}, {"error", err.message()}});
    }
    if (jobs_ctx_.WaitFor(delay)) {
      logger_.Error("job outcome not recorded: stopped before the database answered; the job will run again",
                    {{"job_id", job.id}, {"error", err.message()}});
      return;
    }
    delay = std::min(delay * 2, std::max(options_.heartbeat, std::chrono::milliseconds(200)));
  }
}

std::chrono::milliseconds Consumer::RetryDelay(int retry_count) {
  const double exact = static_cast<double>(options_.retry_backoff.count()) *
                       std::pow(options_.retry_backoff_factor, std::max(retry_count, 0));
  const double capped = std::min(exact, static_cast<double>(options_.retry_backoff_max.count()));
  double jitter = 1.0;
  {
    std::lock_guard lock(mu_);
    jitter = std::uniform_real_distribution<double>(1.0 - kRetryJitter, 1.0 + kRetryJitter)(random_);
  }
  return std::chrono::milliseconds(static_cast<int64_t>(capped * jitter));
}

bool Consumer::StillHeld(const std::shared_ptr<RunningJob>& running) {
  if (!running) return false;
  Error err = queue_->Heartbeat(Context::Background(), running->job.id, options_.worker_id);
  if (!errors::Is(err, ErrJobNotFound)) {
    NoteDatabase(err);
    // A database that does not answer says nothing against the claim.
    return true;
  }
  if (running->Settle(RunningJob::State::kLost)) {
    LogLost(running->job, "cancelling it");
    running->cancel();
  }
  return false;
}

void Consumer::NoteDatabase(const Error& err) {
  if (!err) return;
  std::lock_guard lock(mu_);
  last_database_failure_ = std::chrono::steady_clock::now();
}

void Consumer::LogLost(const Job& job, std::string_view consequence) const {
  logger_.Warn("job lost: its claim was requeued as stale", {{"job_id", job.id}, {"type", job.type},
                                                             {"worker_id", options_.worker_id}, {"action", consequence}});
}

void Consumer::MaintenanceLoop() {
  using Clock = std::chrono::steady_clock;
  const auto requeue_every = std::max<std::chrono::milliseconds>(
      std::min(options_.stale_after / kStaleChecksPerTimeout, options_.heartbeat), std::chrono::milliseconds(1));
  auto next_heartbeat = Clock::now() + options_.heartbeat;
  auto next_requeue = Clock::now();  // once at start: the jobs of a worker that died before this one came up
  Announce(/*forget=*/true);
  while (true) {
    std::vector<std::shared_ptr<RunningJob>> beating;
    bool requeue = false;
    bool announce = false;
    {
      std::unique_lock lock(mu_);
      changed_.wait_until(lock, std::min(next_heartbeat, next_requeue),
                          [&] { return stopping_ && running_.empty(); });
      if (stopping_ && running_.empty()) return;
      const auto now = Clock::now();
      if (now >= next_heartbeat) {
        for (const auto& [id, running] : running_) beating.push_back(running);
        next_heartbeat = now + options_.heartbeat;
        announce = !stopping_;
      }
      if (now >= next_requeue && !stopping_) {
        // Right after a database outage every row looks stale: their workers
        // could not heartbeat either. Rows are judged only once the database
        // has answered this worker for a whole timeout.
        requeue = !last_database_failure_ || now - *last_database_failure_ >= options_.stale_after;
        next_requeue = now + requeue_every;
      }
    }
    for (const auto& running : beating) {
      {
        // A job whose outcome is being recorded is still this worker's.
        std::lock_guard lock(running->mu);
        if (running->state != RunningJob::State::kRunning && running->state != RunningJob::State::kFinishing) continue;
      }
      Error err = queue_->Heartbeat(Context::Background(), running->job.id, options_.worker_id);
      if (!errors::Is(err, ErrJobNotFound)) NoteDatabase(err);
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
    if (announce) Announce(requeue);
    if (requeue) {
      Result<int64_t> requeued = queue_->RequeueStale(Context::Background(), options_.stale_after);
      if (!requeued) logger_.Warn("requeue of stale jobs failed", {{"error", requeued.error().message()}});
      NoteDatabase(requeued ? Error() : requeued.error());
      // This worker takes them at once if it has room; others at their poll.
      if (requeued && *requeued > 0) Wake();
    }
  }
}

void Consumer::Announce(bool forget) {
  if (!options_.registry) return;
  const Context ctx = Context::Background();
  Error err = options_.registry->Register(
      ctx, WorkerRecord{.id = options_.worker_id,
                        .host = options_.host,
                        .job_types = types_,
                        .concurrency = static_cast<int>(std::max<size_t>(options_.concurrency, 1)),
                        .heartbeat = options_.heartbeat,
                        .started_at = started_at_});
  NoteDatabase(err);
  if (err) {
    logger_.Warn("failed to record this worker in the registry", {{"error", err.message()}});
    return;
  }
  if (!forget) return;
  Result<int64_t> forgotten = options_.registry->ForgetSilent(ctx, kForgetAfter);
  if (!forgotten) {
    logger_.Warn("failed to forget silent workers", {{"error", forgotten.error().message()}});
  } else if (*forgotten > 0) {
    logger_.Info("forgot workers silent for an hour", {{"count", *forgotten}});
  }
}

void Consumer::Stop() {
  bool started = false;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    started = started_;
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
      if (const auto& counts = queue_->metrics()) counts->Released(running->job.type);
    }
  }
  cancel_jobs_();
  pool_->Stop();
  acks_->Stop();
  changed_.notify_all();
  if (maintenance_.joinable()) maintenance_.join();
  if (options_.registry && started) {
    if (Error err = options_.registry->Deregister(Context::Background(), options_.worker_id)) {
      logger_.Warn("failed to remove this worker from the registry", {{"error", err.message()}});
    }
  }
}

}  // namespace korvane::queue

/*
 * Callers of Ack queue an entry and block, while one writer thread takes entries in arrival order,
 * writes them as a batch and wakes each caller with its own result. mu_ guards the queue and the
 * stop flag; each entry has its own mutex for its answer.
 */
#include "pkg/queue/ack_batcher.h"

#include <algorithm>

#include "pkg/queue/errors.h"

namespace korvane::queue {

struct AckBatcher::Waiting {
  Completion completion;
  std::mutex mu;
  std::condition_variable answered;
  std::optional<Error> answer;  // guarded by mu

  void Answer(Error err) {
    {
      std::lock_guard lock(mu);
      answer = std::move(err);
    }
    // The batch still holds a shared_ptr to this entry, so notifying after the unlock is sound
    // even if the caller has already returned.
    answered.notify_one();
  }
};

AckBatcher::AckBatcher(std::shared_ptr<DBQueue> queue, std::string worker_id)
    : queue_(std::move(queue)), worker_id_(std::move(worker_id)) {
  writer_ = std::thread([this] { Loop(); });
}

AckBatcher::~AckBatcher() { Stop(); }

Error AckBatcher::Ack(std::string_view id, const std::optional<nlohmann::ordered_json>& result) {
  auto waiting = std::make_shared<Waiting>();
  waiting->completion.id = std::string(id);
  if (result) waiting->completion.result = result->dump();
  {
    std::lock_guard lock(mu_);
    // The writer may already have exited, so an entry queued now could wait forever.
    if (stopping_) return queue_->Ack(Context::Background(), id, worker_id_, result);
    waiting_.push_back(waiting);
  }
  arrived_.notify_one();
  std::unique_lock lock(waiting->mu);
  waiting->answered.wait(lock, [&] { return waiting->answer.has_value(); });
  return *waiting->answer;
}

void AckBatcher::Loop() {
  for (;;) {
    std::vector<std::shared_ptr<Waiting>> batch;
    {
      std::unique_lock lock(mu_);
      arrived_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
      // Stopping alone does not end the loop: with 100 entries left it writes 64, then 36, then
      // returns.
      if (waiting_.empty()) return;  // stopping, nothing left
      const size_t n = std::min(waiting_.size(), kMaxAckBatch);
      batch.assign(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(n));
      waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    std::vector<Completion> completions;
    completions.reserve(batch.size());
    for (const auto& w : batch) completions.push_back(w->completion);
    Result<std::vector<bool>> written = queue_->AckAll(Context::Background(), worker_id_, completions);
    for (size_t i = 0; i < batch.size(); ++i) {
      if (!written) {
        batch[i]->Answer(written.error());
      } else {
        // Flags match completions by position: {true, false} gives the second caller
        // ErrJobNotFound, while a failed statement gives its error to the whole batch.
        batch[i]->Answer((*written)[i] ? Error() : ErrJobNotFound);
      }
    }
  }
}

void AckBatcher::Stop() {
  {
    std::lock_guard lock(mu_);
    // The destructor's call after an explicit Stop ends here.
    if (stopping_) return;
    stopping_ = true;
  }
  arrived_.notify_all();
  if (writer_.joinable()) writer_.join();
}

}  // namespace korvane::queue

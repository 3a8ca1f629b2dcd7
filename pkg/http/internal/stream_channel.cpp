#include "pkg/http/internal/stream_channel.h"

#include <utility>

namespace korvane::http::internal {

StreamChannel::StreamChannel(size_t max_queued, std::function<void()> poke)
    : max_queued_(max_queued == 0 ? 1 : max_queued), poke_(std::move(poke)) {}

bool StreamChannel::Send(std::shared_ptr<const std::string> chunk) {
  std::lock_guard lock(mu_);
  if (state_ != State::kOpen) return false;
  if (chunk == nullptr || chunk->empty()) return true;
  if (queue_.size() >= max_queued_) {
    // The client is too far behind: drop it rather than make senders wait.
    state_ = State::kAborted;
    queue_.clear();
    writer_waiting_ = false;
    poke_();
    return false;
  }
  queue_.push_back(std::move(chunk));
  if (writer_waiting_) {
    writer_waiting_ = false;
    poke_();
  }
  return true;
}

void StreamChannel::Close() {
  std::lock_guard lock(mu_);
  if (state_ != State::kOpen) return;
  state_ = State::kClosing;
  if (writer_waiting_) {
    writer_waiting_ = false;
    poke_();
  }
}

bool StreamChannel::Closed() const {
  std::lock_guard lock(mu_);
  return state_ != State::kOpen;
}

void StreamChannel::OnClose(std::function<void()> callback) {
  {
    std::lock_guard lock(mu_);
    if (state_ != State::kEnded) {
      on_close_.push_back(std::move(callback));
      return;
    }
  }
  callback();
}

StreamChannel::Next StreamChannel::Take(std::vector<std::shared_ptr<const std::string>>& batch) {
  std::lock_guard lock(mu_);
  writer_waiting_ = false;
  if (state_ == State::kAborted || state_ == State::kEnded) return Next::kAbort;
  if (!queue_.empty()) {
    batch.swap(queue_);
    return Next::kWrite;
  }
  if (state_ == State::kClosing) return Next::kFinish;
  writer_waiting_ = true;
  return Next::kWait;
}

void StreamChannel::Abort() {
  std::lock_guard lock(mu_);
  if (state_ == State::kEnded) return;
  state_ = State::kAborted;
  queue_.clear();
  writer_waiting_ = false;
}

bool StreamChannel::Aborted() const {
  std::lock_guard lock(mu_);
  return state_ == State::kAborted;
}

void StreamChannel::Finish() {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(mu_);
    if (state_ == State::kEnded) return;
    state_ = State::kEnded;
    writer_waiting_ = false;
    std::vector<std::shared_ptr<const std::string>>().swap(queue_);
    callbacks.swap(on_close_);
  }
  for (auto& callback : callbacks) callback();
}

}  // namespace korvane::http::internal

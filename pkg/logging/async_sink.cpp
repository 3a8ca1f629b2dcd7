/*
 * Callers append to pending_ under mu_, and one writer thread swaps the whole buffer out and hands
 * it to target_ with the lock released. Flush compares two running record counts, accepted_ and
 * delivered_, to learn when its records have gone through.
 */
#include "pkg/logging/async_sink.h"

#include <utility>

namespace korvane::logging {

AsyncSink::AsyncSink(std::shared_ptr<Sink> target, size_t max_buffered)
    : target_(std::move(target)), max_buffered_(max_buffered), writer_([this] { Run(); }) {}

AsyncSink::~AsyncSink() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  has_records_.notify_one();
  writer_.join();
}

void AsyncSink::Write(std::string_view record) {
  std::unique_lock lock(mu_);
  // A record bigger than the whole buffer still goes through, alone.
  has_room_.wait(lock, [&] { return pending_.empty() || pending_.size() + record.size() <= max_buffered_; });
  const bool was_empty = pending_.empty();
  pending_.append(record);
  ++accepted_;
  lock.unlock();
  // The writer thread only sleeps on an empty buffer.
  if (was_empty) has_records_.notify_one();
}

void AsyncSink::Flush() {
  {
    std::unique_lock lock(mu_);
    // Fixes the goal now, so records that other threads add later do not prolong the wait.
    const uint64_t wanted = accepted_;
    passed_on_.wait(lock, [&] { return delivered_ >= wanted; });
  }
  target_->Flush();
}

void AsyncSink::Run() {
  std::string batch;
  std::unique_lock lock(mu_);
  while (true) {
    has_records_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
    if (pending_.empty()) return;  // stopping, and everything was written
    batch.swap(pending_);
    // Read under the same lock as the swap, so it covers exactly this batch and those before it.
    const uint64_t taken = accepted_;
    lock.unlock();
    has_room_.notify_all();
    target_->Write(batch);
    batch.clear();
    lock.lock();
    delivered_ = taken;
    passed_on_.notify_all();
  }
}

}  // namespace korvane::logging

// StreamChannel: the thread-safe side of a response stream. Senders on any
// thread queue chunks; the connection that owns the socket takes them in
// batches and writes them. The two meet under one small lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pkg/http/http.h"

namespace korvane::http::internal {

class StreamChannel final : public Stream {
 public:
  using Clock = std::chrono::steady_clock;

  // `poke` asks the owning connection to look at the channel again (new
  // chunks, a close, an overflow). It is called under the channel's lock,
  // never after Finish, and must only schedule work.
  StreamChannel(size_t max_queued, std::function<void()> poke);

  using Stream::Send;
  bool Send(std::shared_ptr<const std::string> chunk) override;
  void Close() override;
  bool Closed() const override;
  void OnClose(std::function<void()> callback) override;
  uint64_t BytesWritten() const override { return bytes_written_.load(std::memory_order_relaxed); }
  // Counts bytes the connection wrote on its own (keep-alives).
  void CountWritten(size_t bytes) { bytes_written_.fetch_add(bytes, std::memory_order_relaxed); }

  // What the writer does next.
  enum class Next {
    kWrite,   // `unsent` (already framed) and then `batch` (oldest first) are to be written
    kWait,    // nothing to do; the next Send, Close or overflow pokes
    kFinish,  // Close was called and everything queued has been taken
    kAbort,   // overflow or abort: stop without writing more
  };
  Next Take(std::vector<std::shared_ptr<const std::string>>& batch, std::string& unsent);

  // Direct writes. While the connection's writer is parked (its last Take
  // said kWait and it writes nothing until it unparks), a Send finding the
  // queue empty writes the chunk to the socket `fd` itself, without
  // blocking: a broadcast then costs each sender one send per stream
  // instead of a wake-up of the connection's thread. Bytes the socket does
  // not take are kept for the connection (see Take) and poke it.
  void Park(int fd, bool chunked);
  // Ends direct writes before the connection writes or closes the socket
  // again; returns when the last direct write happened (epoch if none).
  Clock::time_point Unpark();

  // Ends the stream at once, dropping what is queued (disconnect, shutdown).
  void Abort();
  bool Aborted() const;
  // Marks the stream ended and runs the OnClose callbacks; later calls do nothing.
  void Finish();

 private:
  enum class State { kOpen, kClosing, kAborted, kEnded };

  // Under the lock, while parked with nothing pending: sends `chunk` now.
  // False when the socket took none of it (the caller queues it).
  bool WriteDirectly(const std::string& chunk);

  const size_t max_queued_;
  const std::function<void()> poke_;

  mutable std::mutex mu_;
  State state_ = State::kOpen;
  bool writer_waiting_ = false;
  std::vector<std::shared_ptr<const std::string>> queue_;
  std::vector<std::function<void()>> on_close_;
  int direct_fd_ = -1;  // the socket while parked, else -1
  bool direct_chunked_ = false;
  std::string unsent_;  // framed bytes a direct write left over
  Clock::time_point last_direct_write_{};
  std::atomic<uint64_t> bytes_written_{0};
};

}  // namespace korvane::http::internal

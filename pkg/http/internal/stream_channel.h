// StreamChannel: the thread-safe side of a response stream. Senders on any
// thread queue chunks; the connection that owns the socket takes them in
// batches and writes them. The two meet under one small lock.
#pragma once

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
  // `poke` asks the owning connection to look at the channel again (new
  // chunks, a close, an overflow). It is called under the channel's lock,
  // never after Finish, and must only schedule work.
  StreamChannel(size_t max_queued, std::function<void()> poke);

  using Stream::Send;
  bool Send(std::shared_ptr<const std::string> chunk) override;
  void Close() override;
  bool Closed() const override;
  void OnClose(std::function<void()> callback) override;

  // What the writer does next.
  enum class Next {
    kWrite,   // `batch` holds chunks to write, oldest first
    kWait,    // nothing to do; the next Send, Close or overflow pokes
    kFinish,  // Close was called and everything queued has been taken
    kAbort,   // overflow or abort: stop without writing more
  };
  Next Take(std::vector<std::shared_ptr<const std::string>>& batch);

  // Ends the stream at once, dropping what is queued (disconnect, shutdown).
  void Abort();
  bool Aborted() const;
  // Marks the stream ended and runs the OnClose callbacks; later calls do nothing.
  void Finish();

 private:
  enum class State { kOpen, kClosing, kAborted, kEnded };

  const size_t max_queued_;
  const std::function<void()> poke_;

  mutable std::mutex mu_;
  State state_ = State::kOpen;
  bool writer_waiting_ = false;
  std::vector<std::shared_ptr<const std::string>> queue_;
  std::vector<std::function<void()>> on_close_;
};

}  // namespace korvane::http::internal

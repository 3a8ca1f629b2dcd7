/*
 * Passes chunks from sender threads to the one connection that writes the socket, or sends them
 * directly while that connection is parked. Take empties the queue and, when it answers kWait,
 * sets `writer_waiting_`; the next chunk that must queue, or a Close, clears the flag and pokes,
 * so a burst of sends costs one wake-up. The writer's cycle is Take until kWait, Park, Unpark,
 * then Take again. Finish ends every path, whether closed or aborted, and runs the close
 * callbacks.
 */
#include "pkg/http/internal/stream_channel.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <utility>

#include "pkg/http/internal/chunk_framing.h"

namespace korvane::http::internal {

// A limit of zero becomes one, since otherwise the first non-empty Send would already count as an
// overflow.
StreamChannel::StreamChannel(size_t max_queued, std::function<void()> poke)
    : max_queued_(max_queued == 0 ? 1 : max_queued), poke_(std::move(poke)) {}

bool StreamChannel::Send(std::shared_ptr<const std::string> chunk) {
  std::lock_guard lock(mu_);
  if (state_ != State::kOpen) return false;
  if (chunk == nullptr || chunk->empty()) return true;
  // With a limit of 8, eight chunks may wait and the ninth Send aborts the stream.
  if (queue_.size() >= max_queued_) {
    // The client is too far behind: drop it rather than make senders wait.
    state_ = State::kAborted;
    queue_.clear();
    writer_waiting_ = false;
    direct_fd_ = -1;
    // Pokes even if the writer is not waiting, as it may be in the middle of a write.
    poke_();
    return false;
  }
  // Counts payload without framing, as soon as the chunk is accepted; a later abort does not
  // subtract it.
  bytes_written_.fetch_add(chunk->size(), std::memory_order_relaxed);
  // Anything still pending must go first, or this chunk would overtake older bytes.
  if (writer_waiting_ && direct_fd_ >= 0 && queue_.empty() && unsent_.empty()) {
    if (WriteDirectly(*chunk)) return true;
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
  // Queued chunks stay, and Take hands them out before it answers kFinish.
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
  // Runs on the caller's thread, outside the lock, because Finish has already collected its
  // callbacks.
  callback();
}

bool StreamChannel::WriteDirectly(const std::string& chunk) {
  std::array<char, kSizeLineCapacity> size_line{};
  std::array<iovec, 3> parts{};
  size_t count = 0;
  auto add = [&](const char* data, size_t size) { parts[count++] = {const_cast<char*>(data), size}; };
  if (direct_chunked_) add(size_line.data(), WriteSizeLine(chunk.size(), size_line.data()));
  add(chunk.data(), chunk.size());
  if (direct_chunked_) add(kChunkEnd.data(), kChunkEnd.size());
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) total += parts[i].iov_len;

  msghdr message{};
  message.msg_iov = parts.data();
  message.msg_iovlen = count;
  // One call sends size line, data and chunk end together. It must not block, because the lock is
  // held, and a closed peer must give an error instead of SIGPIPE.
  const ssize_t sent = ::sendmsg(direct_fd_, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent == static_cast<ssize_t>(total)) {
    last_direct_write_ = Clock::now();
    return true;
  }
  // A full socket or an error: the chunk is queued for the connection, which
  // finds the error itself when it writes.
  if (sent <= 0) return false;
  // A partial send leaves framed bytes, which go out before anything else.
  last_direct_write_ = Clock::now();
  {
    // If "5\r\nhello\r\n" stops after 6 bytes, the size line uses up 3 and "hel" the other 3, so
    // "lo\r\n" is kept.
    size_t skip = static_cast<size_t>(sent);
    for (size_t i = 0; i < count; ++i) {
      const size_t length = parts[i].iov_len;
      if (skip >= length) {
        skip -= length;
        continue;
      }
      unsent_.append(static_cast<const char*>(parts[i].iov_base) + skip, length - skip);
      skip = 0;
    }
  }
  // Later sends now queue behind the remainder, without poking again.
  writer_waiting_ = false;
  poke_();
  return true;
}

void StreamChannel::Park(int fd, bool chunked) {
  std::lock_guard lock(mu_);
  if (state_ == State::kAborted || state_ == State::kEnded) return;
  direct_fd_ = fd;
  direct_chunked_ = chunked;
}

StreamChannel::Clock::time_point StreamChannel::Unpark() {
  std::lock_guard lock(mu_);
  // Taking the lock waits out a direct write in progress; afterwards no sender uses the socket.
  direct_fd_ = -1;
  return last_direct_write_;
}

StreamChannel::Next StreamChannel::Take(std::vector<std::shared_ptr<const std::string>>& batch, std::string& unsent) {
  std::lock_guard lock(mu_);
  writer_waiting_ = false;
  if (state_ == State::kAborted || state_ == State::kEnded) return Next::kAbort;
  if (!queue_.empty() || !unsent_.empty()) {
    // The swaps put the caller's old contents into the channel, so both arguments must come in
    // empty.
    unsent.swap(unsent_);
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
  // Swapping with a temporary gives the memory back, which clear() need not do.
  std::string().swap(unsent_);
  writer_waiting_ = false;
  direct_fd_ = -1;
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
    direct_fd_ = -1;
    std::vector<std::shared_ptr<const std::string>>().swap(queue_);
    std::string().swap(unsent_);
    callbacks.swap(on_close_);
  }
  // Called without the lock, so a callback may use the channel again.
  for (auto& callback : callbacks) callback();
}

}  // namespace korvane::http::internal

// The stream phase of a connection: once a handler has opened a stream, the
// connection only writes what senders queue on it, sends the keep-alive and
// notices a client that goes away.
//
// A parked stream costs no wake-up per event. While the stream's coroutine
// waits for news (on its timer), senders write new chunks to the socket
// themselves (StreamChannel::Park hands them the descriptor), and a poke
// (OnStreamPoke, on the I/O thread) writes what they left when the socket
// takes it at once: neither wakes the coroutine. What the socket does not
// take goes to `unsent_`, and the coroutine, woken by the poke, writes it
// first. Pokes from any thread are batched per worker (DrainPokes), so a
// burst of events to thousands of streams costs one post per slice.
#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/beast/core/buffers_suffix.hpp>

#include "pkg/http/internal/chunk_framing.h"
#include "pkg/http/internal/connection.h"
#include "pkg/http/internal/response_head.h"

namespace korvane::http::internal {
namespace {

// The buffers that write `prefix` (bytes already framed) and then `chunks`:
// in chunked framing, with the size lines kept in `size_lines`, or as they are.
void FrameChunks(const std::string& prefix, const std::vector<std::shared_ptr<const std::string>>& chunks, bool chunked,
                 std::string& size_lines, std::vector<asio::const_buffer>& buffers) {
  buffers.reserve(chunks.size() * (chunked ? 3 : 1) + 1);
  if (!prefix.empty()) buffers.emplace_back(prefix.data(), prefix.size());
  if (!chunked) {
    for (const auto& chunk : chunks) buffers.emplace_back(chunk->data(), chunk->size());
    return;
  }
  size_lines.assign(chunks.size() * kSizeLineCapacity, '\0');
  for (size_t i = 0; i < chunks.size(); ++i) {
    char* line = size_lines.data() + i * kSizeLineCapacity;
    buffers.emplace_back(line, WriteSizeLine(chunks[i]->size(), line));
    buffers.emplace_back(chunks[i]->data(), chunks[i]->size());
    buffers.emplace_back(kChunkEnd.data(), kChunkEnd.size());
  }
}

// Looks at a slice of the poked streams; posts itself again while more wait.
void DrainPokes(Worker& worker) {
  constexpr size_t kSlice = 32;
  if (worker.draining.empty()) {
    std::lock_guard lock(worker.poke_mu);
    worker.draining.swap(worker.poked);
  }
  const size_t end = std::min(worker.draining.size(), worker.drained + kSlice);
  for (; worker.drained < end; ++worker.drained) {
    if (auto connection = worker.draining[worker.drained].lock()) connection->OnStreamPoke();
  }
  bool more = true;
  if (worker.drained == worker.draining.size()) {
    worker.draining.clear();
    worker.drained = 0;
    std::lock_guard lock(worker.poke_mu);
    more = !worker.poked.empty();
  }
  if (more) asio::post(worker.io, [&worker] { DrainPokes(worker); });
}

}  // namespace

std::function<void()> Connection::MakePoke() {
  return [weak = std::weak_ptr<ConnectionControl>(weak_from_this()), worker = &worker_] {
    bool first = false;
    {
      std::lock_guard lock(worker->poke_mu);
      first = worker->poked.empty();
      worker->poked.push_back(weak);
    }
    if (first) asio::post(worker->io, [worker] { DrainPokes(*worker); });
  };
}

void Connection::OnStreamPoke() {
  if (phase_ != Phase::kStream) return;
  if (writer_.stream()->Aborted()) {
    // An overflowing stream may have a write stuck on a slow client: closing
    // the socket cancels it.
    CloseSocket();
  } else if (stream_parked_ && WriteWhileParked()) {
    return;
  }
  if (stream_timer_) stream_timer_->cancel();
}

// Writes what the stream holds while its coroutine waits. True when the
// coroutine may go on waiting: everything went out and the stream is open.
bool Connection::WriteWhileParked() {
  if (closed_ || peer_gone_ || !unsent_.empty()) return false;
  const std::shared_ptr<StreamChannel>& stream = writer_.stream();
  for (;;) {
    const StreamChannel::Next next = stream->Take(parked_batch_, parked_prefix_);
    if (next == StreamChannel::Next::kWait) return true;
    if (next != StreamChannel::Next::kWrite) return false;
    std::string size_lines;
    std::vector<asio::const_buffer> buffers;
    FrameChunks(parked_prefix_, parked_batch_, stream_chunked_, size_lines, buffers);
    error_code ec;
    const size_t total = asio::buffer_size(buffers);
    const size_t written = socket_.write_some(buffers, ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
      parked_batch_.clear();
      parked_prefix_.clear();
      peer_gone_ = true;
      return false;
    }
    if (written < total) {
      beast::buffers_suffix<std::vector<asio::const_buffer>> rest(buffers);
      rest.consume(written);
      unsent_.resize(asio::buffer_size(rest));
      asio::buffer_copy(asio::buffer(unsent_), rest);
      parked_batch_.clear();
      parked_prefix_.clear();
      return false;
    }
    parked_batch_.clear();
    parked_prefix_.clear();
    last_write_ = Clock::now();
  }
}

void Connection::EndStream() {
  if (const auto& stream = writer_.stream()) {
    stream->Abort();
    stream->Finish();
  }
}

// Detects a client that goes away while the stream is idle: the read only
// completes (with an error) when the connection ends. Stray input is dropped.
void Connection::StartProbe() {
  socket_.async_read_some(asio::buffer(probe_), [self = shared_from_this()](const error_code& ec, size_t) {
    if (!ec) {
      self->StartProbe();
      return;
    }
    self->peer_gone_ = true;
    if (self->stream_timer_) self->stream_timer_->cancel();
  });
}

Task<void> Connection::ServeStream() {
  const std::shared_ptr<StreamChannel> stream = writer_.stream();
  const StreamOptions options = writer_.stream_options();
  phase_ = Phase::kStream;
  if (closed_) co_return;
  // Started while the server was shutting down, after CloseIfIdle passed by.
  if (options.close_on_shutdown && state_.shutting_down.load(std::memory_order_acquire)) stream->Close();

  const int status = writer_.Status();
  const bool chunked = request_.version == 11;
  const bool head_only = request_.method == "HEAD" || !StatusHasBody(status);
  head_.clear();
  AppendResponseHead({.version = request_.version,
                      .status = status,
                      .headers = &writer_.headers(),
                      .framing = {.content_length = std::nullopt, .chunked = chunked && !head_only},
                      .close = !chunked || head_only},
                     head_);
  // From here on the connection only writes: give back what requests needed.
  buffer_.clear();
  buffer_.shrink_to_fit();
  request_ = Request();
  writer_.ReleaseMemory();

  const std::array buffers{Bytes(head_)};
  const bool ok = co_await WriteAll(buffers);
  std::string().swap(head_);
  if (!ok || head_only) co_return;

  StartProbe();
  stream_timer_.emplace(socket_.get_executor());
  stream_chunked_ = chunked;
  last_write_ = Clock::now();
  const bool keepalive = options.keepalive.count() > 0 && !options.keepalive_payload.empty();
  // Framed like every other chunk; kept here so each await sees live objects.
  const std::vector<std::shared_ptr<const std::string>> keepalive_chunks{
      std::make_shared<const std::string>(options.keepalive_payload)};
  const std::string no_prefix;
  std::vector<std::shared_ptr<const std::string>> batch;
  std::string prefix;
  for (;;) {
    if (!unsent_.empty()) {
      const std::array buffers{Bytes(unsent_)};
      const bool written = co_await WriteAll(buffers);
      std::string().swap(unsent_);
      if (!written) co_return;
      last_write_ = Clock::now();
      continue;
    }
    const StreamChannel::Next next = stream->Take(batch, prefix);
    if (next == StreamChannel::Next::kAbort) co_return;
    if (next == StreamChannel::Next::kFinish) {
      if (chunked) {
        const std::array buffers{Bytes(kLastChunk)};
        co_await WriteAll(buffers);
      }
      co_return;
    }
    if (next == StreamChannel::Next::kWrite) {
      const bool written = co_await WriteChunks(prefix, batch, chunked);
      batch.clear();
      std::string().swap(prefix);
      if (batch.capacity() > 64) std::vector<std::shared_ptr<const std::string>>().swap(batch);
      if (!written) co_return;
      last_write_ = Clock::now();
      continue;
    }
    if (peer_gone_ || closed_) co_return;
    if (keepalive && Clock::now() >= last_write_ + options.keepalive) {
      const bool written = co_await WriteChunks(no_prefix, keepalive_chunks, chunked);
      if (!written) co_return;
      stream->CountWritten(options.keepalive_payload.size());
      last_write_ = Clock::now();
      continue;
    }
    stream_timer_->expires_at(keepalive ? last_write_ + options.keepalive : Clock::time_point::max());
    error_code ec;
    stream_parked_ = true;
    stream->Park(socket_.native_handle(), chunked);
    co_await stream_timer_->async_wait(asio::redirect_error(kUseTask, ec));
    last_write_ = std::max(last_write_, stream->Unpark());
    stream_parked_ = false;
  }
}

Task<bool> Connection::WriteChunks(const std::string& prefix,
                                   const std::vector<std::shared_ptr<const std::string>>& chunks, bool chunked) {
  std::string size_lines;
  std::vector<asio::const_buffer> buffers;
  FrameChunks(prefix, chunks, chunked, size_lines, buffers);
  bool ok = co_await WriteAll(buffers);
  co_return ok;
}

}  // namespace korvane::http::internal

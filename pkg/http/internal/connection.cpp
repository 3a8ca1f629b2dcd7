/*
 * Runs the life of one accepted connection as a coroutine on its worker's io executor: wait for
 * bytes, read a request, run the handler, write the answer, repeat. Handlers run on a separate
 * pool unless run_inline picks the request, and the coroutine stays suspended meanwhile, so
 * request_ and writer_ have one user at a time. A handler that starts a stream takes the
 * connection out of the loop for good. ServerState holds what the connections share: options,
 * timeouts, the handler and the count of open connections.
 */
#include "pkg/http/internal/connection.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <fmt/format.h>

#include "pkg/strings/strings.h"

namespace korvane::http::internal {

ServerState::ServerState(ServerOptions options_in, Handler handler_in)
    : options(std::move(options_in)), handler(std::move(handler_in)) {
  auto to_duration = [](std::chrono::nanoseconds d) {
    // Zero or negative means no limit; After turns a zero timeout into a deadline that never
    // comes.
    return d.count() > 0 ? std::chrono::duration_cast<Clock::duration>(d) : Clock::duration::zero();
  };
  read_timeout = to_duration(options.read_timeout);
  write_timeout = to_duration(options.write_timeout);
  idle_timeout = to_duration(options.idle_timeout);
  if (idle_timeout == Clock::duration::zero()) idle_timeout = read_timeout;
  // Picks the smallest non-zero timeout: read 10 s, write 30 s and idle 0 (which became 10 s
  // above) give 10 s. SetDeadline arms the timer at most this far ahead, so a fresh deadline
  // rarely falls before the armed time.
  for (Clock::duration d : {read_timeout, write_timeout, idle_timeout}) {
    if (d > Clock::duration::zero() && (timer_granularity == Clock::duration::zero() || d < timer_granularity)) {
      timer_granularity = d;
    }
  }
  auto [ctx, cancel] = WithCancel(options.base_context);
  request_ctx = std::move(ctx);
  cancel_requests = std::move(cancel);
}

void ServerState::ConnectionClosed() {
  // fetch_sub returns the count before the decrement, so 1 means this was the last connection.
  // Taking mu before notifying keeps a waiter that checks the count under mu from missing the
  // wakeup.
  if (open_connections.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    std::lock_guard lock(mu);
    drained.notify_all();
  }
}

namespace {

std::string FormatEndpoint(const asio::ip::tcp::endpoint& endpoint) {
  const asio::ip::address address = endpoint.address();
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
  return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

}  // namespace

Task<void> Connection::Serve() {
  error_code ec;
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
  // Writes are first tried directly; only a full socket buffer suspends.
  socket_.non_blocking(true, ec);
  if (ec) co_return;
  asio::ip::tcp::endpoint remote = socket_.remote_endpoint(ec);
  if (ec) co_return;
  request_.remote_addr = FormatEndpoint(remote);
  writer_.SetPoke(MakePoke());

  // The first request must arrive within the read timeout of the accept;
  // later ones within the idle timeout of the previous answer.
  SetDeadline(After(state_.read_timeout));
  bool first = true;
  while (!closed_) {
    // Bytes left over from the previous read may already start the next request; then there is no
    // idle wait.
    if (buffer_.size() == 0) {
      if (!first) {
        if (state_.shutting_down.load(std::memory_order_acquire)) co_return;
        SetDeadline(After(state_.idle_timeout));
      }
      // CloseIfIdle closes the socket only in this phase, so a shutdown can end the wait here
      // without cutting off a request in progress.
      phase_ = Phase::kIdle;
      const bool received = co_await ReadMore(kHeaderReadSize);
      if (!received) co_return;
    }
    phase_ = Phase::kActive;
    if (!first) SetDeadline(After(state_.read_timeout));
    first = false;

    const ReadResult read = co_await ReadRequest();
    if (read == ReadResult::kRefused) {
      co_await SendRefusal();
    }
    if (read != ReadResult::kReady) co_return;
    // No deadline applies while the handler runs; a timer that is still armed sees the maximum
    // value and does nothing.
    SetDeadline(Clock::time_point::max());

    writer_.Reset();
    co_await Dispatch();
    if (writer_.stream()) {
      co_await ServeStream();
      co_return;
    }
    // The shutdown flag is read again because a shutdown may have begun while the handler ran.
    const bool close = !keep_alive_ || state_.shutting_down.load(std::memory_order_acquire) ||
                       strings::EqualFold(writer_.headers().Get("Connection"), "close");
    const bool written = co_await WriteResponse(close);
    // The unread body is still on its way: drain a little of it, so that the
    // close does not reset the connection before the client reads the answer.
    if (written && body_unread_) co_await Linger();
    if (!written || close) co_return;
    ReleaseLargeBuffers();
  }
}

Task<bool> Connection::ReadMore(size_t size) {
  // The buffer's maximum is the header limit plus one body read. A full buffer reports failure
  // like a read error, and the min below keeps prepare from exceeding that maximum, which would
  // throw.
  size_t room = buffer_.max_size() - buffer_.size();
  if (room == 0) co_return false;
  error_code ec;
  size_t n = co_await socket_.async_read_some(buffer_.prepare(std::min(size, room)),
                                              asio::redirect_error(kUseTask, ec));
  buffer_.commit(n);
  co_return !ec;
}

Task<void> Connection::Dispatch() {
  bool run_inline = false;
  if (state_.options.run_inline) {
    try {
      run_inline = state_.options.run_inline(request_);
    } catch (...) {
      // A predicate that throws counts as "may block", so the request goes to the pool.
      run_inline = false;
    }
  }
  if (run_inline) {
    InvokeHandler();
    co_return;
  }
  // The handler may block: run it on the handler pool and resume this
  // coroutine on its own thread when it returns.
  co_await asio::async_initiate<const asio::use_awaitable_t<Executor>&, void()>(
      [this](auto completion) {
        // The raw `this` stays valid because the suspended Run coroutine holds the shared_ptr to
        // the connection.
        asio::post(*state_.handler_pool, [this, completion = std::move(completion)]() mutable {
          InvokeHandler();
          auto executor = asio::get_associated_executor(completion);
          asio::post(executor, std::move(completion));
        });
      },
      kUseTask);
}

// Nothing may escape: on the pool, an exception would skip the post that resumes the coroutine.
void Connection::InvokeHandler() noexcept {
  std::string failure;
  try {
    state_.handler(writer_, request_);
    return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  state_.options.logger.Error("http handler failed",
                              {{"error", failure}, {"method", request_.method}, {"path", request_.path}});
  // StartStream has already sent the status and headers, so a late failure can only cut the stream
  // short.
  if (writer_.stream()) {
    writer_.stream()->Abort();
  } else {
    writer_.Fail();
  }
}

void Connection::ReleaseLargeBuffers() {
  // The buffer may hold the start of the next request; shrinking keeps those bytes and is skipped
  // when they alone reach the retained capacity.
  if (buffer_.capacity() > kRetainedCapacity && buffer_.size() < kRetainedCapacity) buffer_.shrink_to_fit();
  ReleaseIfLarge(request_.body);
  ReleaseIfLarge(head_);
  writer_.TrimBody();
}

void ServeConnection(ServerState& state, Worker& worker, Socket socket) {
  // The coroutine takes over the only reference, so the connection is destroyed, and the open
  // count drops, once Run's frame is gone.
  auto connection = std::make_shared<Connection>(state, worker, std::move(socket));
  asio::co_spawn(worker.io.get_executor(), Connection::Run(std::move(connection)), asio::detached);
}

}  // namespace korvane::http::internal

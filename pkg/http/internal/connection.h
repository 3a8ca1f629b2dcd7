// Connection: one accepted connection of the server. A coroutine reads
// requests, runs the handler and writes answers until the connection closes,
// or hands the connection over to a response stream. Its parts live in one
// file per idea:
//
//   connection.cpp           the request loop and the handler's dispatch
//   connection_read.cpp      reading a request: head, target, body, refusals
//   connection_write.cpp     writing an answer, with the write rule for slow clients
//   connection_stream.cpp    the stream phase: parked streams, pokes, keep-alives
//   connection_deadline.cpp  the deadline of the current read or write
//
// Every co_await in these files stands alone as a statement or initialises a
// variable. GCC 12 miscompiles co_await inside an if condition, a switch or a
// `co_return co_await` (the awaited frame sees a corrupt `this`), so keep it
// that way.
//
// Internal to pkg/http.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/core/flat_buffer.hpp>

#include "pkg/http/internal/connection_writer.h"
#include "pkg/http/internal/server_state.h"

namespace korvane::http::internal {

namespace beast = boost::beast;
using boost::system::error_code;

constexpr size_t kDefaultBodyLimit = 1 << 20;
constexpr size_t kHeaderReadSize = 4 * 1024;
constexpr size_t kBodyReadSize = 64 * 1024;
// After refusing a request whose rest is still arriving, the connection reads
// and drops input for a moment before closing, so that the client sees the
// answer instead of a connection reset.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr size_t kLingerMaxBytes = 4 << 20;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

inline asio::const_buffer Bytes(std::string_view s) { return {s.data(), s.size()}; }

inline Clock::time_point After(Clock::duration timeout) {
  return timeout == Clock::duration::zero() ? Clock::time_point::max() : Clock::now() + timeout;
}

class Connection final : public ConnectionControl, public std::enable_shared_from_this<Connection> {
 public:
  Connection(ServerState& state, Worker& worker, Socket socket)
      : state_(state),
        worker_(worker),
        socket_(std::move(socket)),
        deadline_timer_(socket_.get_executor()),
        buffer_(state.options.max_header_bytes + kBodyReadSize) {
    state_.ConnectionOpened();
  }

  ~Connection() { state_.ConnectionClosed(); }

  static Task<void> Run(std::shared_ptr<Connection> self) {
    Connection& c = *self;
    c.worker_.connections.push_front(&c);
    c.position_ = c.worker_.connections.begin();
    struct FinishOnExit {
      Connection& c;
      ~FinishOnExit() { c.Finish(); }
    } finish_on_exit{c};
    try {
      co_await c.Serve();
    } catch (const std::exception& e) {
      c.state_.options.logger.Error("http connection failed", {{"error", e.what()}});
    }
  }

  void CloseIfIdle() override {
    if (phase_ == Phase::kStream && writer_.stream_options().close_on_shutdown) writer_.stream()->Close();
    if (phase_ != Phase::kIdle) return;
    closed_ = true;
    CloseSocket();
  }

  void OnStreamPoke() override;

  void ForceClose() override {
    closed_ = true;
    // While a handler runs (phase kActive) the writer belongs to it; its
    // stream, if any, is ended once the handler has returned.
    if (phase_ == Phase::kStream) EndStream();
    CloseSocket();
    if (stream_timer_) stream_timer_->cancel();
  }

 private:
  enum class Phase { kIdle, kActive, kStream };
  enum class ReadResult { kReady, kClose, kRefused };

  Task<void> Serve();
  Task<ReadResult> ReadRequest();
  Task<bool> ReadMore(size_t size);
  // Records why the request is refused; SendRefusal answers it.
  ReadResult Refuse(int status, std::string_view detail) {
    refusal_status_ = status;
    refusal_detail_.assign(detail);
    return ReadResult::kRefused;
  }
  // Lets the refusal handler dress the answer to a request whose head was read.
  void DressRefusal();
  Task<void> SendRefusal();
  Task<void> Linger();
  Task<void> Dispatch();
  void InvokeHandler() noexcept;
  Task<bool> WriteResponse(bool close);
  Task<void> ServeStream();
  Task<bool> WriteChunks(const std::string& prefix, const std::vector<std::shared_ptr<const std::string>>& chunks,
                         bool chunked);
  bool WriteWhileParked();
  template <class Buffers>
  Task<bool> WriteAll(const Buffers& buffers);

  void ResetRequest();
  void ReleaseLargeBuffers();
  void StartProbe();
  void EndStream();
  std::function<void()> MakePoke();

  void SetDeadline(Clock::time_point deadline);
  void ArmTimer(Clock::time_point at);
  void OnTimer(uint64_t generation);

  void CloseSocket() {
    // No sender may write to the descriptor once it can be reused.
    if (const auto& stream = writer_.stream()) stream->Unpark();
    error_code ignored;
    socket_.close(ignored);
  }

  void Finish() {
    if (finished_) return;
    finished_ = true;
    closed_ = true;
    EndStream();
    CloseSocket();
    deadline_timer_.cancel();
    if (stream_timer_) stream_timer_->cancel();
    worker_.connections.erase(position_);
  }

  ServerState& state_;
  Worker& worker_;
  Socket socket_;
  std::list<ConnectionControl*>::iterator position_;
  Phase phase_ = Phase::kIdle;
  bool closed_ = false;
  bool finished_ = false;
  bool keep_alive_ = false;
  bool body_unread_ = false;  // the request's body was left unread (read_body)

  // Deadline of the current read or write; the timer fires lazily (see
  // SetDeadline) and closes the socket once the deadline has passed.
  SteadyTimer deadline_timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point armed_at_{};
  bool timer_armed_ = false;
  uint64_t timer_generation_ = 0;

  beast::flat_buffer buffer_;
  Request request_;
  ConnectionWriter writer_;
  std::string head_;
  int refusal_status_ = 0;
  std::string refusal_detail_;
  // The request line and header of the current request were read and make
  // sense: a refusal can be answered like any other answer.
  bool head_known_ = false;

  // Stream phase.
  std::optional<SteadyTimer> stream_timer_;
  bool peer_gone_ = false;
  std::array<char, 16> probe_{};
  // While the stream's coroutine waits for news, senders write new chunks
  // themselves (see StreamChannel::Park), and OnStreamPoke writes what they
  // left when the socket takes it at once: neither wakes the coroutine. What
  // the socket does not take goes to `unsent_`, and the coroutine writes it
  // first.
  bool stream_parked_ = false;
  bool stream_chunked_ = false;
  Clock::time_point last_write_{};
  std::string unsent_;
  std::string parked_prefix_;
  std::vector<std::shared_ptr<const std::string>> parked_batch_;
};

}  // namespace korvane::http::internal

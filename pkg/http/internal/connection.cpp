// One accepted connection: a coroutine that reads requests, runs the handler
// and writes answers until the connection closes, or hands the connection
// over to a response stream.
//
// Every co_await here stands alone as a statement or initialises a variable.
// GCC 12 miscompiles co_await inside an if condition, a switch or a
// `co_return co_await` (the awaited frame sees a corrupt `this`), so keep it
// that way.

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <fmt/format.h>

#include "pkg/http/internal/chunk_framing.h"
#include "pkg/http/internal/request_parser.h"
#include "pkg/http/internal/response_head.h"
#include "pkg/http/internal/server_state.h"
#include "pkg/http/internal/stream_channel.h"

namespace korvane::http::internal {

ServerState::ServerState(ServerOptions options_in, Handler handler_in)
    : options(std::move(options_in)), handler(std::move(handler_in)) {
  auto to_duration = [](std::chrono::nanoseconds d) {
    return d.count() > 0 ? std::chrono::duration_cast<Clock::duration>(d) : Clock::duration::zero();
  };
  read_timeout = to_duration(options.read_timeout);
  write_timeout = to_duration(options.write_timeout);
  idle_timeout = to_duration(options.idle_timeout);
  if (idle_timeout == Clock::duration::zero()) idle_timeout = read_timeout;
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
  if (open_connections.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    std::lock_guard lock(mu);
    drained.notify_all();
  }
}

namespace {

namespace beast = boost::beast;
using boost::system::error_code;

constexpr size_t kDefaultBodyLimit = 1 << 20;
constexpr size_t kHeaderReadSize = 4 * 1024;
constexpr size_t kBodyReadSize = 64 * 1024;
// Per-connection buffers that grew beyond this are released after a request.
constexpr size_t kRetainedCapacity = 64 * 1024;
// After refusing a request whose rest is still arriving, the connection reads
// and drops input for a moment before closing, so that the client sees the
// answer instead of a connection reset.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr size_t kLingerMaxBytes = 4 << 20;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

asio::const_buffer Bytes(std::string_view s) { return {s.data(), s.size()}; }

Clock::time_point After(Clock::duration timeout) {
  return timeout == Clock::duration::zero() ? Clock::time_point::max() : Clock::now() + timeout;
}

std::string FormatEndpoint(const asio::ip::tcp::endpoint& endpoint) {
  const asio::ip::address address = endpoint.address();
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
  return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

// Splits the request-target into path and query. Accepts origin form
// ("/a?b"), absolute form ("http://host/a?b") and "*" for OPTIONS.
bool ParseTarget(Request& request) {
  std::string_view target = request.target;
  if (target == "*") {
    request.path.assign("*");
    return request.method == "OPTIONS";
  }
  if (target.empty()) return false;
  if (target.front() != '/') {
    size_t scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos) return false;
    std::string_view scheme = target.substr(0, scheme_end);
    if (!EqualsIgnoreCase(scheme, "http") && !EqualsIgnoreCase(scheme, "https")) return false;
    target.remove_prefix(scheme_end + 3);
    size_t path_start = target.find_first_of("/?");
    target = path_start == std::string_view::npos ? std::string_view() : target.substr(path_start);
  }
  size_t question = target.find('?');
  std::string_view raw_path = target.substr(0, question);
  if (question == std::string_view::npos) {
    request.raw_query.clear();
  } else {
    request.raw_query.assign(target.substr(question + 1));
  }
  if (raw_path.empty()) raw_path = "/";
  if (raw_path.find('%') == std::string_view::npos) {
    request.path.assign(raw_path);
    return true;
  }
  std::optional<std::string> path = UnescapePath(raw_path);
  if (!path) return false;
  request.path = std::move(*path);
  return true;
}

// True when every transfer coding named is "chunked" (with or without
// parameters); the parser has already checked that chunked comes last and once.
bool OnlyChunked(const Headers& headers) {
  for (std::string_view value : headers.Values("Transfer-Encoding")) {
    while (!value.empty()) {
      const size_t comma = value.find(',');
      std::string_view coding = value.substr(0, comma);
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
      coding = coding.substr(0, coding.find(';'));
      while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
      while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
      if (!coding.empty() && !EqualsIgnoreCase(coding, "chunked")) return false;
    }
  }
  return true;
}

template <class String>
void ReleaseIfLarge(String& s) {
  if (s.capacity() > kRetainedCapacity) String().swap(s);
}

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

// The ResponseWriter handed to handlers. Only the thread running the handler
// touches it while the handler runs; the connection reads it afterwards.
class ConnectionWriter final : public ResponseWriter {
 public:
  void SetPoke(std::function<void()> poke) { poke_ = std::move(poke); }

  void Reset() {
    headers_.Clear();
    status_ = 0;
    body_.clear();
    shared_body_.reset();
    stream_.reset();
  }

  void ReleaseMemory() {
    headers_ = Headers();
    std::string().swap(body_);
    shared_body_.reset();
  }

  void TrimBody() {
    ReleaseIfLarge(body_);
    shared_body_.reset();
  }

  // Replaces whatever the handler wrote with a plain 500.
  void Fail() {
    headers_.Clear();
    headers_.Set("Content-Type", "text/plain; charset=utf-8");
    status_ = status::kInternalServerError;
    shared_body_.reset();
    body_ = "500 Internal Server Error";
  }

  Headers& Header() override { return headers_; }

  void WriteHeader(int status) override {
    if (status_ != 0) return;
    status_ = (status >= 100 && status <= 999) ? status : status::kInternalServerError;
  }

  void Write(std::string_view data) override {
    if (status_ == 0) status_ = status::kOK;
    if (stream_) {
      if (!data.empty()) stream_->Send(std::string(data));
      return;
    }
    CopySharedBody();
    body_.append(data);
  }

  void WriteShared(std::shared_ptr<const std::string> data) override {
    if (status_ == 0) status_ = status::kOK;
    if (stream_) {
      if (!data->empty()) stream_->Send(std::move(data));
      return;
    }
    // The common case is a single write: keep the caller's bytes as the body.
    if (body_.empty() && !shared_body_) {
      shared_body_ = std::move(data);
      return;
    }
    CopySharedBody();
    body_.append(*data);
  }

  Result<std::shared_ptr<Stream>> StartStream(const StreamOptions& options) override {
    if (!stream_) {
      if (status_ == 0) status_ = status::kOK;
      stream_ = std::make_shared<StreamChannel>(options.max_queued, poke_);
      stream_options_ = options;
      // Anything written before the stream started goes out first.
      CopySharedBody();
      if (!body_.empty()) stream_->Send(std::exchange(body_, std::string()));
    }
    return std::shared_ptr<Stream>(stream_);
  }

  int Status() const override { return status_; }

  const Headers& headers() const { return headers_; }
  std::string_view body() const { return shared_body_ ? std::string_view(*shared_body_) : std::string_view(body_); }
  const std::shared_ptr<StreamChannel>& stream() const { return stream_; }
  const StreamOptions& stream_options() const { return stream_options_; }

 private:
  Headers headers_;
  int status_ = 0;
  // A shared body written with WriteShared is kept by reference until
  // another write needs a buffer of our own.
  void CopySharedBody() {
    if (!shared_body_) return;
    body_.assign(*shared_body_);
    shared_body_.reset();
  }

  std::string body_;
  std::shared_ptr<const std::string> shared_body_;
  std::shared_ptr<StreamChannel> stream_;
  StreamOptions stream_options_;
  std::function<void()> poke_;
};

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
    if (buffer_.size() == 0) {
      if (!first) {
        if (state_.shutting_down.load(std::memory_order_acquire)) co_return;
        SetDeadline(After(state_.idle_timeout));
      }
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
    SetDeadline(Clock::time_point::max());

    writer_.Reset();
    co_await Dispatch();
    if (writer_.stream()) {
      co_await ServeStream();
      co_return;
    }
    const bool close = !keep_alive_ || state_.shutting_down.load(std::memory_order_acquire) ||
                       EqualsIgnoreCase(writer_.headers().Get("Connection"), "close");
    const bool written = co_await WriteResponse(close);
    // The unread body is still on its way: drain a little of it, so that the
    // close does not reset the connection before the client reads the answer.
    if (written && body_unread_) co_await Linger();
    if (!written || close) co_return;
    ReleaseLargeBuffers();
  }
}

Task<bool> Connection::ReadMore(size_t size) {
  size_t room = buffer_.max_size() - buffer_.size();
  if (room == 0) co_return false;
  error_code ec;
  size_t n = co_await socket_.async_read_some(buffer_.prepare(std::min(size, room)),
                                              asio::redirect_error(kUseTask, ec));
  buffer_.commit(n);
  co_return !ec;
}

void Connection::ResetRequest() {
  request_.method.clear();
  request_.target.clear();
  request_.path.clear();
  request_.raw_query.clear();
  request_.version = 11;
  request_.headers.Clear();
  request_.body.clear();
  request_.params.clear();
  request_.route_path.clear();
  request_.ctx = state_.request_ctx;
  body_unread_ = false;
}

Task<Connection::ReadResult> Connection::ReadRequest() {
  namespace bhttp = beast::http;
  ResetRequest();
  head_known_ = false;
  RequestParser parser(request_);
  parser.header_limit(static_cast<uint32_t>(
      std::min<size_t>(state_.options.max_header_bytes, std::numeric_limits<uint32_t>::max())));
  // The limit is decided once the header is known. (Passing boost::none
  // would not lift it: Beast compares a declared length against the empty
  // optional and refuses every body.)
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  parser.eager(false);

  error_code ec;
  for (;;) {
    size_t used = parser.put(buffer_.data(), ec);
    buffer_.consume(used);
    if (!ec && parser.is_header_done()) break;
    if (ec == bhttp::error::header_limit) co_return Refuse(status::kHeaderFieldsTooLarge, {});
    if (ec && ec != bhttp::error::need_more) co_return Refuse(status::kBadRequest, ec.message());
    ec = {};
    if (buffer_.size() >= buffer_.max_size()) co_return Refuse(status::kHeaderFieldsTooLarge, {});
    // End of input or a closed socket in the middle of a header: nobody to answer.
    const bool received = co_await ReadMore(kHeaderReadSize);
    if (!received) co_return ReadResult::kClose;
  }

  keep_alive_ = parser.keep_alive();
  // The parser accepts HTTP/1.x only; later minor versions speak 1.1.
  if (request_.version > 11) request_.version = 11;
  if (!ParseTarget(request_)) co_return Refuse(status::kBadRequest, "malformed request target");
  head_known_ = true;
  // HTTP/1.1 requests name their host exactly once (RFC 9112, 3.2).
  if (request_.version == 11 && request_.headers.Values("Host").size() != 1) {
    co_return Refuse(status::kBadRequest, "missing or repeated Host header");
  }
  if (request_.headers.Has("Transfer-Encoding")) {
    // A body whose last coding is not chunked has no knowable end (RFC 9112,
    // 6.3); chunked is the only coding decoded here, any other is not
    // implemented (RFC 9112, 6.1).
    if (!parser.chunked()) co_return Refuse(status::kBadRequest, "unsupported transfer encoding");
    if (!OnlyChunked(request_.headers)) co_return Refuse(status::kNotImplemented, "unsupported transfer coding");
  }
  if (!parser.is_done() && state_.options.read_body && !state_.options.read_body(request_)) {
    body_unread_ = true;
    keep_alive_ = false;
    co_return ReadResult::kReady;
  }
  const size_t limit = state_.options.body_limit ? state_.options.body_limit(request_) : kDefaultBodyLimit;
  if (auto length = parser.content_length(); length && *length > limit) {
    co_return Refuse(status::kPayloadTooLarge, {});
  }
  if (parser.is_done()) co_return ReadResult::kReady;

  parser.body_limit(static_cast<std::uint64_t>(limit));
  parser.eager(true);
  if (request_.version == 11 && buffer_.size() == 0 &&
      EqualsIgnoreCase(request_.Header("Expect"), "100-continue")) {
    const std::array buffers{Bytes(kContinue)};
    const bool written = co_await WriteAll(buffers);
    if (!written) co_return ReadResult::kClose;
  }
  for (;;) {
    if (buffer_.size() > 0) {
      size_t used = parser.put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == bhttp::error::body_limit) co_return Refuse(status::kPayloadTooLarge, {});
      if (ec && ec != bhttp::error::need_more) co_return Refuse(status::kBadRequest, ec.message());
      if (!ec && parser.is_done()) break;
      if (!ec && used > 0) continue;
      ec = {};
    }
    const bool received = co_await ReadMore(kBodyReadSize);
    if (!received) co_return ReadResult::kClose;
  }
  co_return ReadResult::kReady;
}

// Answers a request the server refuses itself; the connection then closes.
Task<void> Connection::SendRefusal() {
  if (head_known_ && state_.options.refusal_handler) {
    DressRefusal();
    const bool written = co_await WriteResponse(/*close=*/true);
    if (written) co_await Linger();
    co_return;
  }
  head_.clear();
  AppendSimpleResponse(request_.version == 10 ? 10 : 11, refusal_status_, refusal_detail_, head_);
  SetDeadline(After(state_.write_timeout));
  const std::array buffers{Bytes(head_)};
  const bool written = co_await WriteAll(buffers);
  if (written) co_await Linger();
}

// Cheap and non-blocking by contract, so it runs on the I/O thread.
void Connection::DressRefusal() {
  request_.body.clear();  // a refused body is never handed on, not even in part
  writer_.Reset();
  std::string text = fmt::format("{} {}", refusal_status_, StatusText(refusal_status_));
  if (!refusal_detail_.empty()) fmt::format_to(std::back_inserter(text), ": {}", refusal_detail_);
  try {
    state_.options.refusal_handler(writer_, request_, refusal_status_, text);
  } catch (const std::exception& e) {
    state_.options.logger.Error("http refusal handler failed", {{"error", e.what()}});
    writer_.Reset();
  } catch (...) {
    writer_.Reset();
  }
  // Whatever the handler did, the refusal stands and no stream is opened.
  if (writer_.Status() != refusal_status_ || writer_.stream()) {
    if (writer_.stream()) writer_.stream()->Abort();
    writer_.Reset();
    writer_.Header().Set("Content-Type", "text/plain; charset=utf-8");
    writer_.WriteHeader(refusal_status_);
    writer_.Write(text);
  }
}

Task<void> Connection::Linger() {
  error_code ec;
  socket_.shutdown(Socket::shutdown_send, ec);
  if (ec) co_return;
  SetDeadline(Clock::now() + kLingerTime);
  size_t discarded = 0;
  while (discarded < kLingerMaxBytes) {
    buffer_.clear();
    size_t n = co_await socket_.async_read_some(buffer_.prepare(kHeaderReadSize), asio::redirect_error(kUseTask, ec));
    if (ec) break;
    discarded += n;
  }
}

Task<void> Connection::Dispatch() {
  bool run_inline = false;
  if (state_.options.run_inline) {
    try {
      run_inline = state_.options.run_inline(request_);
    } catch (...) {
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
        asio::post(*state_.handler_pool, [this, completion = std::move(completion)]() mutable {
          InvokeHandler();
          auto executor = asio::get_associated_executor(completion);
          asio::post(executor, std::move(completion));
        });
      },
      kUseTask);
}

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
  if (writer_.stream()) {
    writer_.stream()->Abort();
  } else {
    writer_.Fail();
  }
}

Task<bool> Connection::WriteResponse(bool close) {
  const int status = writer_.Status() == 0 ? status::kOK : writer_.Status();
  const bool head_request = request_.method == "HEAD";
  std::string_view body = writer_.body();
  Framing framing;
  if (StatusHasBody(status)) {
    framing.content_length = body.size();
    if (head_request && body.empty()) {
      // A HEAD answer may announce the length a GET would have.
      std::string_view declared = writer_.headers().Get("Content-Length");
      uint64_t length = 0;
      auto [end, err] = std::from_chars(declared.data(), declared.data() + declared.size(), length);
      if (err == std::errc() && end == declared.data() + declared.size() && !declared.empty()) {
        framing.content_length = length;
      }
    }
  }
  if (head_request || !StatusHasBody(status)) body = {};

  head_.clear();
  AppendResponseHead(
      {.version = request_.version, .status = status, .headers = &writer_.headers(), .framing = framing, .close = close},
      head_);
  SetDeadline(After(state_.write_timeout));
  const std::array buffers{Bytes(head_), Bytes(body)};
  const bool ok = co_await WriteAll(buffers);
  SetDeadline(Clock::time_point::max());
  co_return ok;
}

template <class Buffers>
Task<bool> Connection::WriteAll(const Buffers& buffers) {
  error_code ec;
  const size_t total = asio::buffer_size(buffers);
  const size_t written = socket_.write_some(buffers, ec);
  if (!ec && written == total) co_return true;
  if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return false;
  beast::buffers_suffix<Buffers> rest(buffers);
  rest.consume(written);
  if (phase_ == Phase::kStream) {
    // Streams have their own rule for slow clients (StreamOptions::max_queued).
    co_await asio::async_write(socket_, rest, asio::redirect_error(kUseTask, ec));
    co_return !ec;
  }
  // A client that stops reading (a pipelining one may go on sending) must not
  // hold the connection for ever: a write that makes no progress for the idle
  // timeout ends it, whatever the write timeout allows.
  const Clock::time_point write_deadline = deadline_;
  while (asio::buffer_size(rest) > 0) {
    SetDeadline(std::min(write_deadline, After(state_.idle_timeout)));
    const size_t n = co_await socket_.async_write_some(rest, asio::redirect_error(kUseTask, ec));
    if (ec) break;
    rest.consume(n);
  }
  SetDeadline(write_deadline);
  co_return !ec;
}

void Connection::ReleaseLargeBuffers() {
  if (buffer_.capacity() > kRetainedCapacity && buffer_.size() < kRetainedCapacity) buffer_.shrink_to_fit();
  ReleaseIfLarge(request_.body);
  ReleaseIfLarge(head_);
  writer_.TrimBody();
}

// ---- Streams --------------------------------------------------------------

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

// ---- Deadlines ------------------------------------------------------------

// Moving a deadline later costs nothing: the timer is armed at most one
// timer_granularity ahead and re-checks the deadline when it fires. Only a
// deadline earlier than the armed time re-arms it.
void Connection::SetDeadline(Clock::time_point deadline) {
  deadline_ = deadline;
  if (deadline == Clock::time_point::max()) return;
  if (timer_armed_ && armed_at_ <= deadline) return;
  Clock::time_point at = deadline;
  if (state_.timer_granularity > Clock::duration::zero()) {
    at = std::min(deadline, Clock::now() + state_.timer_granularity);
  }
  ArmTimer(at);
}

void Connection::ArmTimer(Clock::time_point at) {
  timer_armed_ = true;
  armed_at_ = at;
  const uint64_t generation = ++timer_generation_;
  deadline_timer_.expires_at(at);
  deadline_timer_.async_wait(
      [self = shared_from_this(), generation](const error_code&) { self->OnTimer(generation); });
}

void Connection::OnTimer(uint64_t generation) {
  if (generation != timer_generation_) return;  // re-armed since
  timer_armed_ = false;
  if (closed_ || deadline_ == Clock::time_point::max()) return;
  const Clock::time_point now = Clock::now();
  if (now >= deadline_) {
    closed_ = true;
    CloseSocket();
    return;
  }
  Clock::time_point at = deadline_;
  if (state_.timer_granularity > Clock::duration::zero()) at = std::min(deadline_, now + state_.timer_granularity);
  ArmTimer(at);
}

}  // namespace

void ServeConnection(ServerState& state, Worker& worker, Socket socket) {
  auto connection = std::make_shared<Connection>(state, worker, std::move(socket));
  asio::co_spawn(worker.io.get_executor(), Connection::Run(std::move(connection)), asio::detached);
}

}  // namespace korvane::http::internal

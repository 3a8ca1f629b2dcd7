// Writing an answer: the head and body of a handler's answer, and the rule
// every write follows (tried directly first; a client that stops reading
// cannot hold the connection for ever).
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>

#include "pkg/http/internal/connection.h"
#include "pkg/http/internal/response_head.h"

namespace korvane::http::internal {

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

// The buffer sequences the connection writes.
template Task<bool> Connection::WriteAll(const std::array<asio::const_buffer, 1>& buffers);
template Task<bool> Connection::WriteAll(const std::array<asio::const_buffer, 2>& buffers);
template Task<bool> Connection::WriteAll(const std::vector<asio::const_buffer>& buffers);

}  // namespace korvane::http::internal

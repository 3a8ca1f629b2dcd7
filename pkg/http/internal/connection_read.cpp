// Reading a request: its head through the parser, the target, the body
// within the limit the server sets for it, and the answers to requests the
// server refuses itself.
#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/beast/http/error.hpp>
#include <fmt/format.h>

#include "pkg/http/internal/connection.h"
#include "pkg/http/internal/request_parser.h"
#include "pkg/http/internal/response_head.h"
#include "pkg/strings/strings.h"

namespace korvane::http::internal {
namespace {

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
    if (!strings::EqualFold(scheme, "http") && !strings::EqualFold(scheme, "https")) return false;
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
      if (!coding.empty() && !strings::EqualFold(coding, "chunked")) return false;
    }
  }
  return true;
}

}  // namespace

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
      strings::EqualFold(request_.Header("Expect"), "100-continue")) {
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

}  // namespace korvane::http::internal

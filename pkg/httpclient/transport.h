// One HTTP exchange over libcurl, without retries: the building block of the
// resilient client and of streamed calls.
//
// Every transfer honours the request's Context: cancelling it aborts the
// transfer at once, and its deadline bounds the transfer like `timeout` does.
// Connections are kept alive and reused by later transfers (at most one idle
// set of connections per concurrent caller); DNS answers and TLS sessions are
// shared process-wide. Only http and https URLs are accepted, also as
// redirect targets.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include <memory>

#include "pkg/errors/error.h"
#include "pkg/httpclient/outbound_guard.h"
#include "pkg/httpclient/request.h"

namespace korvane::httpclient {

// Bodies larger than this are refused unless the caller allows more.
inline constexpr size_t kDefaultMaxResponseBytes = size_t{64} << 20;  // 64 MiB

struct TransferOptions {
  // Limit of the whole exchange, redirects and body included; 0: only the
  // request's Context bounds it.
  std::chrono::milliseconds timeout{0};
  // Redirects followed before the redirect answer itself is returned.
  // Credentials (Authorization, x-goog-api-key, Cookie) are not passed on to
  // another host.
  int max_redirects = 10;
  // Set for URLs the service did not configure: connections go only to
  // public addresses, on every hop (see outbound_guard.h).
  std::shared_ptr<const OutboundGuard> guard{};
};

// Success when `url` is an absolute http or https URL; otherwise an error
// that matches ErrInvalidRequest.
Error ValidateURL(const std::string& url);

// Sends the request and hands the answer to `sink` as it arrives. Errors:
// the Context's error when it ends first; ErrTimeout when `timeout` passes;
// the sink's own error; otherwise a transport error naming the target.
Error Send(const Request& request, const TransferOptions& options, ResponseSink& sink);

// Sends the request and buffers the whole answer, refusing bodies larger than
// `max_body_bytes` with ErrResponseTooLarge.
Result<Response> Fetch(const Request& request, const TransferOptions& options,
                       size_t max_body_bytes = kDefaultMaxResponseBytes);

}  // namespace korvane::httpclient

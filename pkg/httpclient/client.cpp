/*
 * Sends a request through Fetch and repeats it while the outcome looks temporary. Do fills in
 * identifier headers, then loops: a usable answer or a final error returns at once, while a
 * retryable outcome is kept in last_error and followed by a wait. The constructor replaces unset
 * limits with defaults, so Do uses the stored configuration as it stands.
 */
#include "pkg/httpclient/client.h"

#include <algorithm>

#include <fmt/format.h>

#include "pkg/httpclient/errors.h"
#include "pkg/httpcontext/httpcontext.h"

namespace korvane::httpclient {
namespace {

constexpr std::chrono::milliseconds kDefaultTimeout{10'000};
constexpr int kDefaultMaxRetries = 3;

// Transport failures are worth another attempt unless the caller gave up or
// the answer can never fit.
bool IsRetryable(const Error& err) {
  return !errors::Is(err, errors::Canceled) && !errors::Is(err, errors::DeadlineExceeded) &&
         !errors::Is(err, ErrResponseTooLarge) && !errors::Is(err, ErrInvalidRequest);
}

}  // namespace

std::chrono::milliseconds BackoffDelay(int attempt, const Backoff& backoff) {
  auto delay = backoff.initial;
  // Stopping at the cap keeps a large attempt number from overflowing the delay. From 100 ms with
  // a cap of 2000 ms, attempt 5 doubles up to 3200 and is cut to 2000.
  for (int i = 0; i < attempt && delay < backoff.max; ++i) delay *= 2;
  return std::min(delay, backoff.max);
}

Client::Client(Config config) : config_(std::move(config)) {
  if (config_.timeout.count() <= 0) config_.timeout = kDefaultTimeout;
  // Zero and negative counts both become 3, so a caller cannot switch retries off here.
  if (config_.max_retries <= 0) config_.max_retries = kDefaultMaxRetries;
  if (config_.max_response_bytes == 0) config_.max_response_bytes = kDefaultMaxResponseBytes;
  logger_ = config_.logger ? *config_.logger : logging::Default();
}

Result<Response> Client::Do(Request request) const {
  // A header set by the caller wins over the identifier from the Context.
  if (!request.headers.Has("X-Request-ID")) {
    if (auto id = httpcontext::GetRequestID(request.ctx); id && !id->empty()) request.headers.Set("X-Request-ID", *id);
  }
  if (!request.headers.Has("X-Trace-ID")) {
    if (auto id = httpcontext::GetTraceID(request.ctx); id && !id->empty()) request.headers.Set("X-Trace-ID", *id);
  }

  const TransferOptions options{.timeout = config_.timeout};
  Error last_error;
  for (int attempt = 0; attempt <= config_.max_retries; ++attempt) {
    // Checked before each attempt, so a Context that has already ended sends nothing.
    if (Error err = request.ctx.Err()) return Fail(err);

    // The body lives in the request and is handed to every attempt afresh.
    Result<Response> response = Fetch(request, options, config_.max_response_bytes);
    if (!response) {
      if (!IsRetryable(response.error())) return Fail(response.error());
      last_error = response.error();
    } else if (response->status == 429 || response->status >= 500) {
      last_error = errors::Newf("HTTP {}", response->status);
    } else {
      return response;
    }

    if (attempt == config_.max_retries) break;
    std::chrono::milliseconds delay = BackoffDelay(attempt, config_.backoff);
    logger_.Debug("retrying http request", {{"attempt", attempt + 1},
                                            {"max_retries", config_.max_retries},
                                            {"delay_ms", static_cast<int64_t>(delay.count())},
                                            {"url", request.url},
                                            {"error", last_error}});
    // True means the Context ended during the wait, so its error is returned instead of
    // last_error.
    if (request.ctx.WaitFor(delay)) return Fail(request.ctx.Err());
  }

  // The last error is attached as a cause, so errors::Is still finds, say, ErrTimeout behind the
  // new message.
  return Fail(Error(fmt::format("request failed after {} retries: {}", config_.max_retries, last_error.message()),
                    {last_error}));
}

const Client& Default() {
  // Never deleted, so it stays usable while other static objects are destroyed at exit.
  static const Client* client = new Client(Config{.timeout = std::chrono::seconds(30), .max_retries = 3});
  return *client;
}

}  // namespace korvane::httpclient

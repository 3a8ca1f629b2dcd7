// The resilient client for calls to outside services: each attempt bounded
// by a timeout, transport failures, 429 and 5xx answers retried with capped
// exponential backoff, the body replayed on every attempt, the caller's
// request and trace identifiers passed on.
//
//   httpclient::Client client({.timeout = std::chrono::seconds(60)});
//   Result<Response> res = client.Do({.ctx = ctx, .method = "POST", .url = url, .body = json});
//
// A Client is immutable after construction and safe to share between threads.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "pkg/errors/error.h"
#include "pkg/httpclient/request.h"
#include "pkg/httpclient/transport.h"
#include "pkg/logging/logger.h"

namespace korvane::httpclient {

// Waits between attempts: initial × 2^attempt, capped, no jitter.
struct Backoff {
  std::chrono::milliseconds initial{100};
  std::chrono::milliseconds max{2000};
};

// The wait after attempt `attempt` (counted from 0).
std::chrono::milliseconds BackoffDelay(int attempt, const Backoff& backoff);

struct Config {
  std::chrono::milliseconds timeout{0};  // per attempt; 0 means 10 s
  int max_retries = 0;                   // retries after the first attempt; 0 means 3
  std::optional<logging::Logger> logger{};  // the process logger when absent
  size_t max_response_bytes = 0;  // 0 means kDefaultMaxResponseBytes
  Backoff backoff{};                // the production schedule; tests shorten it
};

class Client {
 public:
  explicit Client(Config config = {});

  // Sends the request, retrying as described above. Answers below 400 and
  // 4xx answers other than 429 are returned as they are (the caller reads
  // their status); 429 and 5xx answers and transport failures are retried,
  // and when every attempt failed the error is "request failed after N
  // retries: <last error>". The Context's end stops everything at once with
  // the Context's error.
  Result<Response> Do(Request request) const;

  const Config& config() const { return config_; }

 private:
  Config config_;
  logging::Logger logger_;
};

// A ready client: 30 s per attempt, 3 retries, the process logger.
const Client& Default();

}  // namespace korvane::httpclient

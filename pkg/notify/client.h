// The client of the notification service, the outside service that sends
// e-mail for us. Requests go through the resilient HTTP client: transport
// failures, 429 and 5xx answers are retried with backoff; other error
// answers become APIError values whose kind tells a suppressed recipient,
// an unregistered sender address or host, a validation error, a rate limit
// and a server fault apart.
//
//   auto client = notify::NewClient({.base_url = url, .api_key = key, .logger = logger});
//   Result<notify::SendResponse> sent = (*client)->SendEmail(ctx, request);
//
// A Client is immutable and safe to share between threads.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/httpclient/client.h"
#include "pkg/logging/logger.h"
#include "pkg/notify/errors.h"
#include "pkg/notify/types.h"

namespace korvane::notify {

inline constexpr std::chrono::seconds kDefaultTimeout{30};
inline constexpr int kDefaultMaxRetries = 3;

struct Config {
  std::string base_url{};
  std::string api_key{};  // sent as a bearer token; never logged
  std::chrono::milliseconds timeout{0};  // per attempt; 0 means kDefaultTimeout
  int max_retries = 0;                   // 0 means kDefaultMaxRetries
  std::optional<logging::Logger> logger{};  // the process logger when absent
  httpclient::Backoff backoff{};            // the production schedule; tests shorten it
};

class Client {
 public:
  // POST base URL + "/email". "unmarshal response: ..." when a successful
  // answer does not parse.
  Result<SendResponse> SendEmail(const Context& ctx, const SendRequest& request) const;

  // GET base URL + "/messages/" + id.
  Result<Message> GetMessage(const Context& ctx, const std::string& id) const;

 private:
  friend Result<std::shared_ptr<const Client>> NewClient(Config config);
  explicit Client(Config config);

  // The body of a 2xx answer, or the error: the resilient client's own
  // unchanged, an APIError for any other status.
  Result<std::string> Do(const Context& ctx, const char* method, const std::string& url, std::string body) const;

  Config config_;
  logging::Logger logger_;
  httpclient::Client http_;
};

// Fails around ErrInvalidConfig: "invalid configuration: URL is required",
// "...: API key is required", "...: invalid URL: <why>".
Result<std::shared_ptr<const Client>> NewClient(Config config);

}  // namespace korvane::notify

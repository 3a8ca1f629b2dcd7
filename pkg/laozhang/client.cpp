/*
 * Turns a Config into a ready client and holds the request helpers its calls share. New refuses a
 * missing key, fills in defaults, checks the base URL and hands the finished Config to the private
 * constructor, which derives the base addresses and two HTTP clients that differ in their timeout.
 * PostJSON sorts an answer by its status: a 2xx body goes back to the caller, another status
 * becomes an APIError.
 */
#include "pkg/laozhang/client.h"

#include <fmt/format.h>

#include "pkg/httpclient/transport.h"

namespace korvane::laozhang {
namespace {

Error InvalidConfig(std::string_view detail) {
  return Error(fmt::format("{}: {}", ErrInvalidConfig.message(), detail), {ErrInvalidConfig});
}

httpclient::Config HTTPConfig(const Config& config, std::chrono::milliseconds timeout, const logging::Logger& logger) {
  httpclient::Config http;
  http.timeout = timeout;
  http.max_retries = config.max_retries;
  http.logger = logger;
  http.backoff = config.retry_backoff;
  return http;
}

// Zero and negative values both count as not set, so a max_retries of -1 also becomes 3.
Config WithDefaults(Config config) {
  if (config.base_url.empty()) config.base_url = kDefaultBaseURL;
  if (config.timeout.count() <= 0) config.timeout = kDefaultTimeout;
  if (config.video_timeout.count() <= 0) config.video_timeout = kDefaultVideoTimeout;
  if (config.max_retries <= 0) config.max_retries = kDefaultMaxRetries;
  return config;
}

}  // namespace

Result<std::shared_ptr<Client>> Client::New(Config config) {
  if (config.api_key.empty()) return Fail(InvalidConfig("API key is required"));
  config = WithDefaults(std::move(config));
  // Runs after WithDefaults, so an empty base URL is replaced before it could be refused.
  if (Error err = httpclient::ValidateURL(config.base_url)) {
    return Fail(InvalidConfig(fmt::format("invalid base URL: {}", err.message())));
  }
  return std::shared_ptr<Client>(new Client(std::move(config)));
}

// Members are initialized in the order the class declares them, and later ones read config_,
// base_url_ and logger_, so moving those declarations down would read members not yet built. A
// base ending in "/relay/v1" gives a gemini_base_url_ ending in "/relay".
Client::Client(Config config)
    : config_(std::move(config)),
      base_url_(config_.base_url),
      gemini_base_url_(base_url_.ends_with("/v1") ? base_url_.substr(0, base_url_.size() - 3) : base_url_),
      logger_(config_.logger ? *config_.logger : logging::Default()),
      http_client_(HTTPConfig(config_, config_.timeout, logger_)),
      video_http_client_(HTTPConfig(config_, config_.video_timeout, logger_)) {}

httpclient::Headers Client::AuthHeaders(bool with_body) const {
  httpclient::Headers headers;
  headers.Set("Authorization", "Bearer " + config_.api_key);
  if (with_body) headers.Set("Content-Type", "application/json");
  return headers;
}

Result<std::string> Client::PostJSON(const Context& ctx, const httpclient::Client& http, const std::string& url,
                                     const std::string& body, ErrorBody error_body) const {
  Result<httpclient::Response> res =
      http.Do(httpclient::Request{.ctx = ctx, .method = "POST", .url = url, .headers = AuthHeaders(true), .body = body});
  // A status the HTTP client gives up on after its retries, such as 429, arrives here as that
  // client's own error and not as an APIError.
  if (!res) return Fail(res.error());
  if (res->status >= 200 && res->status <= 299) return std::move(res->body);
  return Fail(APIErrorFromBody(res->status, res->body, error_body == ErrorBody::kParsed));
}

Error Client::Health(const Context& ctx) const {
  Result<httpclient::Response> res =
      http_client_.Do(httpclient::Request{.ctx = ctx, .method = "GET", .url = base_url_ + "/models",
                                          .headers = AuthHeaders(false)});
  if (!res) return errors::Wrap("health check request failed: {}", res.error());
  if (res->status == 200) return Error();
  return APIErrorFromBody(res->status, res->body, false);
}

}  // namespace korvane::laozhang

// The client of the LaoZhang API relay: chat completions (whole and
// streamed), image generation through the relay's Gemini-style endpoint,
// video generation through its chat endpoint, and a health probe.
//
// Every call except streaming goes through the resilient HTTP client, which
// retries rate limits, server errors and transport failures. The API key
// travels as a bearer token and never appears in errors or logs. A Client is
// shared by all workers and safe for concurrent use; each call runs on the
// caller's thread under the caller's Context.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"
#include "pkg/httpclient/client.h"
#include "pkg/laozhang/errors.h"
#include "pkg/laozhang/types.h"
#include "pkg/logging/logger.h"

namespace korvane::laozhang {

inline constexpr std::string_view kDefaultBaseURL = "https://api.laozhang.ai/v1";
inline constexpr std::chrono::seconds kDefaultTimeout{60};
inline constexpr std::chrono::seconds kDefaultVideoTimeout{300};
inline constexpr int kDefaultMaxRetries = 3;

struct Config {
  std::string api_key{};                      // required
  std::string base_url{};                     // kDefaultBaseURL when empty
  std::chrono::milliseconds timeout{0};       // per attempt, and a whole stream; 60 s when 0
  std::chrono::milliseconds video_timeout{0};  // per attempt of video calls; 300 s when 0
  int max_retries = 0;                        // 3 when 0
  std::optional<logging::Logger> logger{};    // the process logger when absent
  httpclient::Backoff retry_backoff{};        // the production schedule; tests shorten it
};

using StreamFunc = std::function<void(const StreamChunk&)>;

class Client {
 public:
  // Fails with ErrInvalidConfig for an empty key or a base URL that is not
  // an http or https URL.
  static Result<std::shared_ptr<Client>> New(Config config);

  // GET {base}/models answers 200.
  Error Health(const Context& ctx) const;

  Result<ChatCompletionResponse> ChatCompletion(const Context& ctx, ChatCompletionRequest request) const;

  // Streams a chat completion: `on_chunk` receives each non-empty piece of
  // text in order, on the caller's thread, and finally one chunk with done
  // set (also when the stream ends without its end marker). Sent once,
  // without retries, bounded as a whole by the configured timeout.
  Error ChatCompletionStream(const Context& ctx, ChatCompletionRequest request, const StreamFunc& on_chunk) const;

  Result<ImageResponse> GenerateImage(const Context& ctx, const ImageRequest& request) const;
  Result<VideoResponse> GenerateVideo(const Context& ctx, const VideoRequest& request) const;

  const std::string& base_url() const { return base_url_; }
  // The base URL without a trailing "/v1": the root of the Gemini-style API.
  const std::string& gemini_base_url() const { return gemini_base_url_; }

 private:
  explicit Client(Config config);

  enum class ErrorBody { kParsed, kRaw };
  // POSTs a JSON body through `http` and returns the body of a 2xx answer;
  // any other status becomes an APIError.
  Result<std::string> PostJSON(const Context& ctx, const httpclient::Client& http, const std::string& url,
                               const std::string& body, ErrorBody error_body) const;
  httpclient::Headers AuthHeaders(bool with_body) const;

  Config config_;
  std::string base_url_;
  std::string gemini_base_url_;
  logging::Logger logger_;
  httpclient::Client http_client_;
  httpclient::Client video_http_client_;
};

// The video address in a chat answer: the target of the first Markdown link,
// else the first http(s) address, else the trimmed text itself.
std::string ExtractVideoURL(std::string_view text);

}  // namespace korvane::laozhang

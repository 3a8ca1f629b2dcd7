// A thin client of Gemini's published REST API (v1beta) in API-key mode: the
// calls this service needs from a Gemini SDK. Model listing, content
// generation (whole and streamed), the long-running video operation and the
// download of generated files.
//
// The key travels in the "x-goog-api-key" header, never in a URL, so no log
// line or error text can carry it; it is only ever sent to the configured
// base URL. Answers with an error status become errors whose text reads
// "gemini api error (status 429 Too Many Requests, RESOURCE_EXHAUSTED): ..."
// and which carry an APIError. No retries here: callers decide.
//
// Safe for concurrent use; every call runs on the caller's thread under the
// caller's Context.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/gemini/api_types.h"

namespace korvane::gemini {

inline constexpr std::string_view kDefaultBaseURL = "https://generativelanguage.googleapis.com";

struct APIConfig {
  std::string api_key{};   // required
  std::string base_url{};  // kDefaultBaseURL when empty
  // Bound of one generation or listing call (a hung connection must not
  // hold a job forever); 5 minutes when 0.
  std::chrono::milliseconds request_timeout{0};
  // Bound of one file download; 10 minutes when 0.
  std::chrono::milliseconds download_timeout{0};
  size_t max_response_bytes = 0;  // 64 MiB when 0
  size_t max_download_bytes = 0;  // 500 MiB when 0
};

// The error record of an answer with an error status.
class APIError final : public errors::Payload {
 public:
  int http_status = 0;
  std::string status;  // "RESOURCE_EXHAUSTED", ...
  std::string message;
};

class API {
 public:
  // Fails when the key is empty or the base URL is not an http(s) URL.
  static Result<std::shared_ptr<API>> New(APIConfig config);

  Result<ModelPage> ListModels(const Context& ctx, int page_size, const std::string& page_token) const;
  // `model` with or without the "models/" prefix.
  Result<Model> GetModel(const Context& ctx, std::string_view model) const;

  Result<GenerateContentResponse> GenerateContent(const Context& ctx, std::string_view model,
                                                  const std::vector<Content>& contents,
                                                  const GenerateContentConfig& config) const;

  // Streams the answer as server-sent events; `on_chunk` receives each
  // partial answer in order and can stop the stream by returning an error.
  using ChunkFunc = std::function<Error(const GenerateContentResponse&)>;
  Error GenerateContentStream(const Context& ctx, std::string_view model, const std::vector<Content>& contents,
                              const GenerateContentConfig& config, const ChunkFunc& on_chunk) const;

  // Starts a video generation and returns the pending operation.
  Result<VideosOperation> GenerateVideos(const Context& ctx, std::string_view model, const std::string& prompt,
                                         const std::optional<VideoImage>& image,
                                         const std::optional<GenerateVideosConfig>& config) const;
  // The operation's current state.
  Result<VideosOperation> GetVideosOperation(const Context& ctx, const std::string& operation_name) const;

  // Downloads a generated file by the URI an operation reported. Only the
  // file's identifier is taken from the URI; the download itself goes to
  // the configured base URL.
  Result<std::string> DownloadFile(const Context& ctx, const std::string& uri) const;

  const std::string& base_url() const { return config_.base_url; }

 private:
  explicit API(APIConfig config) : config_(std::move(config)) {}
  std::string ModelURL(std::string_view model, std::string_view method) const;
  Result<std::string> Call(const Context& ctx, const std::string& method, const std::string& url,
                           const std::string& body) const;

  APIConfig config_;
};

}  // namespace korvane::gemini

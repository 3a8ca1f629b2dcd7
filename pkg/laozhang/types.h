// The records of the LaoZhang API relay as callers use them: OpenAI-style
// chat completions, images through the relay's Gemini-style endpoint, and
// videos through its chat endpoint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::laozhang {

struct ChatMessage {
  std::string role{};
  std::string content{};
};

struct ChatCompletionRequest {
  std::string model{};                  // required
  std::vector<ChatMessage> messages{};  // required, non-empty
  double temperature = 0;               // left out when 0
  int max_tokens = 0;                   // left out when 0
  bool stream = false;                  // left out when false
};

struct Choice {
  int64_t index = 0;
  ChatMessage message{};
  std::string finish_reason{};
};

struct Usage {
  int64_t prompt_tokens = 0;
  int64_t completion_tokens = 0;
  int64_t total_tokens = 0;
};

struct ChatCompletionResponse {
  std::string id{};
  std::string object{};
  int64_t created = 0;
  std::string model{};
  std::vector<Choice> choices{};
  Usage usage{};
};

// One piece of a streamed answer; the last piece has done set.
struct StreamChunk {
  std::string text{};
  bool done = false;
};

struct ReferenceImage {
  std::string data{};       // image bytes
  std::string mime_type{};  // "image/png" when empty
};

struct ImageRequest {
  std::string model{};         // "gemini-3-pro-image-preview" when empty
  std::string prompt{};        // required
  std::string size{};          // "1K", "2K" or "4K"; "1K" when empty
  std::string aspect_ratio{};  // passed through
  int n = 0;                   // carried, not sent
  std::optional<int32_t> seed{};  // carried, not sent
  std::vector<ReferenceImage> reference_images{};
};

struct ImageData {
  std::string url{};       // never set by this client
  std::string b64_json{};  // the image in Base64
};

struct ImageResponse {
  int64_t created = 0;  // seconds since the epoch when the answer arrived
  std::vector<ImageData> data{};
};

struct VideoRequest {
  std::string model{};   // "veo-3.1" when empty
  std::string prompt{};  // required
  int n = 0;             // 1 to 4; 0 means 1
  // Image URLs or data URIs ("data:image/png;base64,...").
  std::vector<std::string> reference_images{};
};

struct VideoData {
  std::string url{};
};

struct VideoResponse {
  std::string id{};
  int64_t created = 0;
  std::vector<VideoData> data{};
};

}  // namespace korvane::laozhang

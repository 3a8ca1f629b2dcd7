// The records of Gemini's REST API (v1beta) that this service uses: contents
// and their parts, generation settings and answers, the model list, and the
// long-running video operation. Binary data is held as raw bytes; the API
// layer does the Base64 of the wire.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::gemini {

struct Blob {
  std::string mime_type{};
  std::string data{};  // raw bytes
};

// One part of a content: text, inline data, or both empty.
struct Part {
  std::string text{};
  std::optional<Blob> inline_data{};
};

struct Content {
  std::string role{};  // "user" or "model"
  std::vector<Part> parts{};
};

struct ImageConfig {
  std::string aspect_ratio{};  // left out when empty
  std::string image_size{};    // left out when empty
};

// Sent as "generationConfig"; unset fields are left out.
struct GenerateContentConfig {
  std::vector<std::string> response_modalities{};  // "TEXT", "IMAGE"
  std::optional<int32_t> seed{};
  std::optional<ImageConfig> image_config{};
  std::optional<int32_t> max_output_tokens{};
  std::optional<float> temperature{};

  bool empty() const {
    return response_modalities.empty() && !seed && !image_config && !max_output_tokens && !temperature;
  }
};

struct Candidate {
  std::optional<Content> content{};
  std::string finish_reason{};
};

struct UsageMetadata {
  int64_t prompt_token_count = 0;
  int64_t candidates_token_count = 0;
  int64_t total_token_count = 0;
};

struct GenerateContentResponse {
  std::vector<Candidate> candidates{};
  std::optional<UsageMetadata> usage_metadata{};
  std::string block_reason{};  // from promptFeedback, when the prompt was refused
};

struct Model {
  std::string name{};  // "models/gemini-3-flash-preview"
  std::string display_name{};
};

struct ModelPage {
  std::vector<Model> models{};
  std::string next_page_token{};  // empty on the last page
};

// A first frame for a video.
struct VideoImage {
  std::string data{};  // raw bytes
  std::string mime_type{};
};

struct GenerateVideosConfig {
  std::string aspect_ratio{};  // left out when empty
};

struct VideoFile {
  std::string uri{};    // where the generated file can be downloaded
  std::string data{};   // raw bytes, when the answer carries them inline
  std::string mime_type{};
};

struct GeneratedVideo {
  std::optional<VideoFile> video{};
};

struct GenerateVideosResponse {
  std::vector<GeneratedVideo> generated_videos{};
  int64_t rai_media_filtered_count = 0;
  std::vector<std::string> rai_media_filtered_reasons{};
};

// The error object of a finished operation.
struct OperationError {
  std::string message{};  // "" when absent or not text
  double code = 0;        // 0 when absent or not a number
};

struct VideosOperation {
  std::string name{};  // "models/<model>/operations/<id>"
  bool done = false;
  std::optional<OperationError> error{};
  std::optional<GenerateVideosResponse> response{};
};

}  // namespace korvane::gemini

// The provider-neutral records of text generation: requests, whole answers
// and the pieces of streamed answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::textgen {

struct Message {
  std::string role{};  // "user", "assistant", ...
  std::string content{};
};

struct TextRequest {
  std::string prompt{};        // used when messages is empty
  std::string model{};         // empty: the provider's default
  int max_tokens = 0;          // above 0: the output token limit
  double temperature = 0;      // above 0: the sampling temperature
  std::chrono::milliseconds timeout{0};  // above 0: a deadline for the whole call
  std::string system_prompt{};           // instructions sent ahead of the conversation
  std::vector<Message> messages{};      // when present, prompt is not sent
};

struct Usage {
  int64_t prompt_tokens = 0;
  int64_t completion_tokens = 0;
  int64_t total_tokens = 0;
};

struct TextResponse {
  std::string text{};
  std::string provider{};              // the provider that served it
  std::chrono::nanoseconds latency{};  // duration of the successful provider call
  std::optional<Usage> usage{};
};

struct StreamChunk {
  std::string text{};
  bool done = false;       // true on the last piece
  std::string provider{};  // set on the last piece only
};

}  // namespace korvane::textgen

// The text provider "gemini", written directly against Gemini's REST API
// (not through the media client). It cannot stream.
#pragma once

#include <memory>
#include <string>

#include "pkg/gemini/api.h"
#include "pkg/textgen/generator.h"

namespace korvane::textgen {

inline constexpr std::string_view kDefaultGeminiTextModel = "gemini-3-flash-preview";

struct GeminiTextConfig {
  std::string api_key{};                 // needed unless `client` is given
  std::shared_ptr<gemini::API> client{};  // an existing API client, optional
  std::string model{};                   // kDefaultGeminiTextModel when empty
  std::string base_url{};                // the API's root; Google's when empty
};

class GeminiTextProvider final : public TextGenerator {
 public:
  static Result<std::shared_ptr<GeminiTextProvider>> New(const Context& ctx, GeminiTextConfig config);

  std::string_view Name() const override { return "gemini"; }
  // Fetches the model's metadata.
  Error Health(const Context& ctx) const override;
  Result<TextResponse> GenerateText(const Context& ctx, const TextRequest& request) const override;

 private:
  GeminiTextProvider(std::shared_ptr<gemini::API> client, std::string model)
      : client_(std::move(client)), model_(std::move(model)) {}

  std::shared_ptr<gemini::API> client_;
  std::string model_;
};

}  // namespace korvane::textgen

/*
 * Adapts text requests to Gemini's content format and Gemini's answers back to the neutral
 * response. The factory either takes a ready client or builds one from the key, and fixes the
 * default model; afterwards the provider changes nothing in itself. Each generation builds the
 * turns, sends one call, turns a failure into a textgen error kind where one matches, and joins
 * the parts of the first candidate.
 */
#include "pkg/textgen/adapters/gemini_text_provider.h"

#include <fmt/format.h>

#include "pkg/textgen/errors.h"

namespace korvane::textgen {

Result<std::shared_ptr<GeminiTextProvider>> GeminiTextProvider::New(const Context&, GeminiTextConfig config) {
  std::shared_ptr<gemini::API> client = std::move(config.client);
  if (!client) {
    // The key matters only here: a config with a client may leave it empty, and its key and base
    // URL are then ignored.
    if (config.api_key.empty()) {
      return Fail(Error(fmt::format("{}: APIKey or Client required", ErrInvalidConfig.message()), {ErrInvalidConfig}));
    }
    Result<std::shared_ptr<gemini::API>> created =
        gemini::API::New({.api_key = config.api_key, .base_url = config.base_url});
    if (!created) return Fail(errors::Wrap("create genai client: {}", created.error()));
    client = std::move(*created);
  }
  std::string model = config.model.empty() ? std::string(kDefaultGeminiTextModel) : config.model;
  return std::shared_ptr<GeminiTextProvider>(new GeminiTextProvider(std::move(client), std::move(model)));
}

Error GeminiTextProvider::Health(const Context& ctx) const {
  if (Result<gemini::Model> model = client_->GetModel(ctx, model_); !model) {
    return errors::Wrap("gemini health check: {}", model.error());
  }
  return Error();
}

Result<TextResponse> GeminiTextProvider::GenerateText(const Context& ctx, const TextRequest& request) const {
  const std::string& model = request.model.empty() ? model_ : request.model;
  std::vector<gemini::Content> contents;
  // The system prompt travels as an ordinary user turn with a "System: " prefix, and must be
  // pushed first to stand ahead of the conversation.
  if (!request.system_prompt.empty()) {
    contents.push_back({.role = "user", .parts = {{.text = "System: " + request.system_prompt}}});
  }
  if (!request.messages.empty()) {
    for (const Message& m : request.messages) {
      // Gemini calls the answering side "model", so "assistant" is renamed; other roles pass
      // through unchanged.
      contents.push_back({.role = m.role == "assistant" ? "model" : m.role, .parts = {{.text = m.content}}});
    }
  } else if (!request.prompt.empty()) {
    contents.push_back({.role = "user", .parts = {{.text = request.prompt}}});
  }
  gemini::GenerateContentConfig settings;
  if (request.max_tokens > 0) settings.max_output_tokens = request.max_tokens;
  if (request.temperature > 0) settings.temperature = static_cast<float>(request.temperature);

  Result<gemini::GenerateContentResponse> answer = client_->GenerateContent(ctx, model, contents, settings);
  if (!answer) return Fail(ClassifyGeminiError(answer.error()));

  TextResponse response;
  // A candidate may come without content, so both levels are checked before the parts are read.
  if (!answer->candidates.empty() && answer->candidates.front().content) {
    for (const gemini::Part& part : answer->candidates.front().content->parts) response.text += part.text;
  }
  // No candidates, no content and only empty parts all end here as one error.
  if (response.text.empty()) return Fail(errors::New("empty response from Gemini"));
  if (answer->usage_metadata) {
    response.usage = Usage{.prompt_tokens = answer->usage_metadata->prompt_token_count,
                           .completion_tokens = answer->usage_metadata->candidates_token_count,
                           .total_tokens = answer->usage_metadata->total_token_count};
  }
  return response;
}

}  // namespace korvane::textgen

/*
 * Maps text requests to the relay's chat completions and the answers back to the neutral types.
 * Whole and streamed calls share one request builder, so both send the same conversation and
 * limits. They differ in failure: a whole call classifies the client's error, while a stream hands
 * it back untouched.
 */
#include "pkg/textgen/adapters/laozhang_text_provider.h"

#include "pkg/textgen/errors.h"

namespace korvane::textgen {

// A request's own model wins over the one given at construction. Temperature and token limit stay
// unset at zero or below.
laozhang::ChatCompletionRequest LaoZhangTextProvider::ChatRequest(const TextRequest& request) const {
  laozhang::ChatCompletionRequest chat{.model = request.model.empty() ? model_ : request.model};
  if (!request.system_prompt.empty()) chat.messages.push_back({.role = "system", .content = request.system_prompt});
  // Messages replace the prompt rather than joining it; with neither, no user turn is added.
  if (!request.messages.empty()) {
    for (const Message& m : request.messages) chat.messages.push_back({.role = m.role, .content = m.content});
  } else if (!request.prompt.empty()) {
    chat.messages.push_back({.role = "user", .content = request.prompt});
  }
  if (request.temperature > 0) chat.temperature = request.temperature;
  if (request.max_tokens > 0) chat.max_tokens = request.max_tokens;
  return chat;
}

Result<TextResponse> LaoZhangTextProvider::GenerateText(const Context& ctx, const TextRequest& request) const {
  Result<laozhang::ChatCompletionResponse> answer = client_->ChatCompletion(ctx, ChatRequest(request));
  if (!answer) return Fail(ClassifyLaoZhangError(answer.error()));
  if (answer->choices.empty()) return Fail(errors::New("empty response from LaoZhang"));
  // Refers into the answer, which must outlive the copy made in the return below.
  const std::string& content = answer->choices.front().message.content;
  if (content.empty()) return Fail(errors::New("empty content in LaoZhang response"));
  return TextResponse{.text = content,
                      .usage = Usage{.prompt_tokens = answer->usage.prompt_tokens,
                                     .completion_tokens = answer->usage.completion_tokens,
                                     .total_tokens = answer->usage.total_tokens}};
}

Error LaoZhangTextProvider::GenerateStream(const Context& ctx, const TextRequest& request,
                                           const ChunkFunc& on_chunk) const {
  return client_->ChatCompletionStream(ctx, ChatRequest(request), [&](const laozhang::StreamChunk& piece) {
    // Only the closing piece names the provider, as StreamChunk promises; earlier ones carry an
    // empty name.
    on_chunk(StreamChunk{.text = piece.text, .done = piece.done, .provider = piece.done ? "laozhang" : ""});
  });
}

}  // namespace korvane::textgen

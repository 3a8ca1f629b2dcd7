// The text provider "laozhang" over the LaoZhang client's chat completions,
// whole and streamed.
#pragma once

#include <memory>
#include <string>

#include "pkg/laozhang/client.h"
#include "pkg/textgen/generator.h"

namespace korvane::textgen {

class LaoZhangTextProvider final : public TextStreamer {
 public:
  LaoZhangTextProvider(std::shared_ptr<laozhang::Client> client, std::string model)
      : client_(std::move(client)), model_(std::move(model)) {}

  std::string_view Name() const override { return "laozhang"; }
  Error Health(const Context& ctx) const override { return client_->Health(ctx); }
  Result<TextResponse> GenerateText(const Context& ctx, const TextRequest& request) const override;
  // Client errors are returned as they are.
  Error GenerateStream(const Context& ctx, const TextRequest& request, const ChunkFunc& on_chunk) const override;

 private:
  laozhang::ChatCompletionRequest ChatRequest(const TextRequest& request) const;

  std::shared_ptr<laozhang::Client> client_;
  std::string model_;
};

}  // namespace korvane::textgen

// The interfaces a text provider implements; a provider that can stream also
// implements TextStreamer. Adapters over the provider clients live in
// adapters/.
#pragma once

#include <functional>
#include <string_view>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/textgen/types.h"

namespace korvane::textgen {

// Receives the pieces of a streamed answer in order, on the caller's thread.
using ChunkFunc = std::function<void(const StreamChunk&)>;

class TextGenerator {
 public:
  virtual ~TextGenerator() = default;
  virtual std::string_view Name() const = 0;
  virtual Error Health(const Context& ctx) const = 0;
  virtual Result<TextResponse> GenerateText(const Context& ctx, const TextRequest& request) const = 0;
};

class TextStreamer : public TextGenerator {
 public:
  virtual Error GenerateStream(const Context& ctx, const TextRequest& request, const ChunkFunc& on_chunk) const = 0;
};

}  // namespace korvane::textgen

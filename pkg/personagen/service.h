// The persona generator: turns a short seed (description, gender, optional
// name) into a complete persona spec by asking a language model four
// questions in turn, then makes the planned photographs and videos of that
// persona spec and stores them.
//
//   personagen::Service gen(text, media, store, logger);
//   Result<persona::PersonaSpec> spec = gen.GenerateSpec(ctx, {.description = "...", .gender = "woman"});
//   gen.GeneratePosition(ctx, *spec, 1);   // the anchor, first
//   gen.GeneratePosition(ctx, *spec, 2);   // with the anchor as reference
//   gen.GenerateVideo(ctx, *spec, "smile_reveal");
//
// Stored objects (id = the persona spec's id, position in two digits):
//   personas/<id>/images/<NN>.png       image/png
//   personas/<id>/images/<NN>.caption   text/plain, the prompt sent
//   personas/<id>/videos/<motion>.mp4   video/mp4
//
// One Service per persona run: it keeps the anchor image bytes between calls.
// Not safe for concurrent use.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/httpclient/outbound_guard.h"
#include "pkg/logging/logger.h"
#include "pkg/mediagen/manager.h"
#include "pkg/persona/spec.h"
#include "pkg/storage/store.h"
#include "pkg/textgen/manager.h"

namespace korvane::personagen {

// "anchor image not set: call SetAnchor() or GenerateImages() first".
extern const Error ErrAnchorNotSet;

struct SeedParams {
  std::string description{};
  std::string gender{};  // a hint to the model; the model's answer is kept
  std::string name{};    // empty lets the model choose
};

class Service {
 public:
  // Any collaborator may be null; the operations that need it then fail.
  // Files a provider names only by URL are fetched through `download_guard`
  // (null: unguarded), since the provider, not the service, chose the URL.
  Service(std::shared_ptr<const textgen::Manager> text, std::shared_ptr<const mediagen::Manager> media,
          std::shared_ptr<storage::Store> store, const logging::Logger& logger,
          std::shared_ptr<const httpclient::OutboundGuard> download_guard = nullptr);

  // Identity, psychology, lifestyle and DNA from the model, then the outfits,
  // the tier, a new "ps_" id and the creation time. The first failing stage
  // ends the run: "stage 2 psychology: LLM call: ...".
  Result<persona::PersonaSpec> GenerateSpec(const Context& ctx, const SeedParams& seed) const;

  // Makes, stores and records the image of one position: its prompt, URL and
  // status "complete" (or "failed") in the matrix. Position 1 is made without
  // reference and becomes the anchor; later positions use the anchor when it
  // exists.
  Error GeneratePosition(const Context& ctx, persona::PersonaSpec& spec, int position);

  // Makes and stores the video of a motion type with the anchor as reference
  // and returns its entry (the persona spec's own, or a default one when the
  // persona spec plans none of that type). ErrAnchorNotSet before a
  // successful position 1.
  Result<persona::VideoSpec> GenerateVideo(const Context& ctx, persona::PersonaSpec& spec, std::string_view motion);

  bool HasAnchor() const { return anchor_ != nullptr; }

 private:
  // The bytes of the entry's image; its prompt is recorded on the way.
  Result<std::string> MakeImage(const Context& ctx, const persona::PersonaSpec& spec, persona::ImageSpec& entry) const;
  // The bytes of the entry's video; its prompt and status are recorded.
  Result<std::string> MakeVideo(const Context& ctx, const persona::PersonaSpec& spec, persona::VideoSpec& entry) const;
  // The bytes of a generated file: its own, or fetched from its URL when the
  // provider sent only that.
  Result<std::string> Bytes(const Context& ctx, const std::string& data, const std::string& url, size_t limit) const;

  std::shared_ptr<const textgen::Manager> text_;
  std::shared_ptr<const mediagen::Manager> media_;
  std::shared_ptr<storage::Store> store_;
  logging::Logger logger_;
  std::shared_ptr<const httpclient::OutboundGuard> download_guard_;
  std::shared_ptr<const std::string> anchor_;
};

}  // namespace korvane::personagen

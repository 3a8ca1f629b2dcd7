// Stand-ins for the AI providers in tests of the persona pipeline: a text
// provider that answers from a script, and managers over one provider each
// (the image and video provider is mediagen::testing::FakeProvider).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/mediagen/manager.h"
#include "pkg/mediagen/testing/fake_provider.h"
#include "pkg/realtime/testing/recording_publisher.h"
#include "pkg/textgen/manager.h"

namespace korvane::personagen::testing {

// Answers each request with the next scripted text; a request beyond the
// script fails.
class ScriptedText final : public textgen::TextGenerator {
 public:
  explicit ScriptedText(std::vector<std::string> answers) : answers_(std::move(answers)) {}
  std::string_view Name() const override { return "scripted"; }
  Error Health(const Context&) const override { return Error(); }
  Result<textgen::TextResponse> GenerateText(const Context&, const textgen::TextRequest& request) const override {
    std::lock_guard lock(mu_);
    requests_.push_back(request);
    if (requests_.size() > answers_.size()) return Fail(errors::New("script exhausted"));
    return textgen::TextResponse{.text = answers_[requests_.size() - 1], .provider = "scripted"};
  }
  std::vector<textgen::TextRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  std::vector<std::string> answers_;
  mutable std::mutex mu_;
  mutable std::vector<textgen::TextRequest> requests_;
};

using realtime::testing::RecordingPublisher;

inline std::shared_ptr<const textgen::Manager> TextManagerOver(std::shared_ptr<textgen::TextGenerator> provider) {
  auto manager = textgen::Manager::New({.providers = {std::move(provider)}, .logger = logging::Logger()});
  return manager ? *manager : nullptr;
}

inline std::shared_ptr<const mediagen::Manager> MediaManagerOver(std::shared_ptr<mediagen::testing::FakeProvider> provider) {
  auto manager = mediagen::Manager::New(
      {.image_providers = {provider}, .video_providers = {provider}, .logger = logging::Logger()});
  return manager ? *manager : nullptr;
}

}  // namespace korvane::personagen::testing

// Stand-ins for the AI providers in tests of the persona pipeline: a text
// provider that answers from a script, and an image and video provider that
// records each request and fails where told.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/mediagen/manager.h"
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

// Makes one image per request whose bytes name the call ("image-1", ...) and
// one video per request ("video-1", ...). fail_image / fail_video pick the
// calls (1-based) that fail. With image_url set, images come as that URL
// without bytes, as some providers answer.
class FakeMedia final : public mediagen::ImageGenerator, public mediagen::VideoGenerator {
 public:
  std::string_view Name() const override { return "fake-media"; }
  Error Health(const Context&) const override { return Error(); }
  Result<mediagen::ImageResponse> GenerateImage(const Context&, const mediagen::ImageRequest& request) const override {
    std::lock_guard lock(mu_);
    image_requests_.push_back(request);
    const size_t call = image_requests_.size();
    if (fail_image && fail_image(call)) return Fail(errors::New("image model overloaded"));
    if (!image_url.empty()) {
      return mediagen::ImageResponse{.images = {{.mime_type = "image/png", .url = image_url}}, .provider = "fake-media"};
    }
    return mediagen::ImageResponse{.images = {{.data = "image-" + std::to_string(call), .mime_type = "image/png"}},
                                   .provider = "fake-media"};
  }
  Result<mediagen::VideoResponse> GenerateVideo(const Context&, const mediagen::VideoRequest& request) const override {
    std::lock_guard lock(mu_);
    video_requests_.push_back(request);
    const size_t call = video_requests_.size();
    if (fail_video && fail_video(call)) return Fail(errors::New("video model overloaded"));
    return mediagen::VideoResponse{.videos = {{.data = "video-" + std::to_string(call), .mime_type = "video/mp4"}},
                                   .provider = "fake-media"};
  }
  std::vector<mediagen::ImageRequest> image_requests() const {
    std::lock_guard lock(mu_);
    return image_requests_;
  }
  std::vector<mediagen::VideoRequest> video_requests() const {
    std::lock_guard lock(mu_);
    return video_requests_;
  }

  std::function<bool(size_t call)> fail_image;
  std::function<bool(size_t call)> fail_video;
  std::string image_url;

 private:
  mutable std::mutex mu_;
  mutable std::vector<mediagen::ImageRequest> image_requests_;
  mutable std::vector<mediagen::VideoRequest> video_requests_;
};

using realtime::testing::RecordingPublisher;

inline std::shared_ptr<const textgen::Manager> TextManagerOver(std::shared_ptr<textgen::TextGenerator> provider) {
  auto manager = textgen::Manager::New({.providers = {std::move(provider)}, .logger = logging::Logger()});
  return manager ? *manager : nullptr;
}

inline std::shared_ptr<const mediagen::Manager> MediaManagerOver(std::shared_ptr<FakeMedia> provider) {
  auto manager = mediagen::Manager::New(
      {.image_providers = {provider}, .video_providers = {provider}, .logger = logging::Logger()});
  return manager ? *manager : nullptr;
}

}  // namespace korvane::personagen::testing

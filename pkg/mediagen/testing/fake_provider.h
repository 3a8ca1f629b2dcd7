// An image and video provider for tests. It answers with the response the
// test set, or else with one made-up image or video per call whose bytes
// name the call ("image-1", "video-2", ...); it fails where told, and keeps
// every request. Set the public fields before the first call.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/mediagen/generator.h"

namespace korvane::mediagen::testing {

class FakeProvider final : public ImageGenerator, public VideoGenerator {
 public:
  explicit FakeProvider(std::string name = "fake", Error fail_with = Error())
      : fail(std::move(fail_with)), name_(std::move(name)) {}

  std::string_view Name() const override { return name_; }
  Error Health(const Context&) const override { return Error(); }

  Result<ImageResponse> GenerateImage(const Context& ctx, const ImageRequest& request) const override {
    std::lock_guard lock(mu_);
    image_requests_.push_back(request);
    saw_deadline_ = ctx.Deadline().has_value();
    const size_t call = image_requests_.size();
    if (fail) return Fail(fail);
    if (fail_image && fail_image(call)) return Fail(errors::New("image model overloaded"));
    if (images) return *images;
    if (!image_url.empty()) return ImageResponse{.images = {{.mime_type = "image/png", .url = image_url}}, .provider = name_};
    return ImageResponse{.images = {{.data = "image-" + std::to_string(call), .mime_type = "image/png"}},
                         .provider = name_};
  }

  Result<VideoResponse> GenerateVideo(const Context& ctx, const VideoRequest& request) const override {
    std::lock_guard lock(mu_);
    video_requests_.push_back(request);
    saw_deadline_ = ctx.Deadline().has_value();
    const size_t call = video_requests_.size();
    if (fail) return Fail(fail);
    if (fail_video && fail_video(call)) return Fail(errors::New("video model overloaded"));
    if (videos) return *videos;
    return VideoResponse{.videos = {{.data = "video-" + std::to_string(call), .mime_type = "video/mp4"}},
                         .provider = name_};
  }

  // Every call fails with this error when it is set.
  Error fail;
  // The image or video calls (counted from 1) that fail with "image model
  // overloaded" / "video model overloaded".
  std::function<bool(size_t call)> fail_image;
  std::function<bool(size_t call)> fail_video;
  // The answer to every image or video call, when set.
  std::optional<ImageResponse> images;
  std::optional<VideoResponse> videos;
  // Without `images`: every image comes as this URL without bytes, as some
  // providers answer.
  std::string image_url;

  std::vector<ImageRequest> image_requests() const {
    std::lock_guard lock(mu_);
    return image_requests_;
  }
  std::vector<VideoRequest> video_requests() const {
    std::lock_guard lock(mu_);
    return video_requests_;
  }
  // The last request of each kind; an empty one before the first.
  ImageRequest image_request() const {
    std::lock_guard lock(mu_);
    return image_requests_.empty() ? ImageRequest{} : image_requests_.back();
  }
  VideoRequest video_request() const {
    std::lock_guard lock(mu_);
    return video_requests_.empty() ? VideoRequest{} : video_requests_.back();
  }
  // Image and video calls together.
  size_t calls() const {
    std::lock_guard lock(mu_);
    return image_requests_.size() + video_requests_.size();
  }
  // Whether the last call's context carried a deadline.
  bool saw_deadline() const {
    std::lock_guard lock(mu_);
    return saw_deadline_;
  }
  void ForgetRequests() {
    std::lock_guard lock(mu_);
    image_requests_.clear();
    video_requests_.clear();
  }

 private:
  std::string name_;
  mutable std::mutex mu_;
  mutable std::vector<ImageRequest> image_requests_;
  mutable std::vector<VideoRequest> video_requests_;
  mutable bool saw_deadline_ = false;
};

}  // namespace korvane::mediagen::testing

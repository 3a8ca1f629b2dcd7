// Generate: the endpoints that turn a signed-in user's request for an image,
// a video or a text into a queued job and answer 202 with its identifier at
// once, and the status of a job. The work itself runs in the job handlers;
// its progress reaches the client as live events on "user:<id>".
#pragma once

#include <memory>
#include <string>

#include "pkg/auth/user.h"
#include "pkg/errors/error.h"
#include "pkg/http/http.h"
#include "pkg/logging/logger.h"
#include "pkg/queue/queue.h"

namespace korvane::api::handlers {

// Most images one request may ask for.
inline constexpr int kMaxImageCount = 4;

// The aspect ratios the image providers take; none means the provider's own.
inline constexpr const char* kImageAspectRatioRule = "omitempty,oneof=1:1 2:3 3:2 3:4 4:3 4:5 5:4 9:16 16:9 21:9";

// Body of POST /generate/image. A count of 0 (or none) means 1, and one
// above kMaxImageCount means kMaxImageCount.
struct GenerateImageRequest {
  std::string prompt{};
  int count = 0;
  std::string aspect_ratio{};

  void Describe(auto& fields) {
    fields("prompt", prompt, "required,min=1,max=2000");
    fields("count", count, "");
    fields("aspectRatio", aspect_ratio, kImageAspectRatioRule);
  }
};

// Body of POST /generate/video. The aspect ratio is empty, "16:9" or "9:16"
// (checked by the handler, with its own message); the duration is carried to
// the job, not read.
struct GenerateVideoRequest {
  std::string prompt{};
  std::string aspect_ratio{};
  std::string duration{};

  void Describe(auto& fields) {
    fields("prompt", prompt, "required,min=1,max=2000");
    fields("aspectRatio", aspect_ratio, "max=10");
    fields("duration", duration, "max=10");
  }
};

// Body of POST /generate/text. The provider bills by token: the system
// prompt and the answer's length are bounded.
struct GenerateTextRequest {
  std::string prompt{};
  std::string system_prompt{};
  int max_tokens = 0;

  void Describe(auto& fields) {
    fields("prompt", prompt, "required,min=1,max=5000");
    fields("systemPrompt", system_prompt, "max=10000");
    fields("maxTokens", max_tokens, "min=0,max=32768");
  }
};

class Generate {
 public:
  Generate(std::shared_ptr<queue::Producer> producer, std::shared_ptr<const queue::JobReader> reader,
           const logging::Logger& logger);

  // The generation endpoints answer 429 "too many jobs in progress" when the
  // caller already has the most unfinished jobs the queue allows.
  // POST /generate/image: 202 {"jobId"}.
  Error GenerateImage(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const;
  // POST /generate/video: 202 {"jobId"}.
  Error GenerateVideo(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const;
  // POST /generate/text: 202 {"jobId"}.
  Error GenerateText(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const;
  // GET /generate/jobs/{id}: 200 {"id","type","status","createdAt"} plus
  // "startedAt", "completedAt" and "error" when set. A job that acts for
  // another user is answered as unknown.
  Error GetJobStatus(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const;

 private:
  // Enqueues the job for the caller and answers 202; `what` names it in
  // messages ("image" in "failed to queue image generation").
  template <class JobPayload>
  Error Accept(http::ResponseWriter& w, http::Request& r, const JobPayload& payload, std::string_view what) const;

  std::shared_ptr<queue::Producer> producer_;
  std::shared_ptr<const queue::JobReader> reader_;
  logging::Logger logger_;
};

}  // namespace korvane::api::handlers

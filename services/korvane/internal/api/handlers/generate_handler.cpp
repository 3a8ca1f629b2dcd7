/*
 * Turns requests for images, videos and texts into queued jobs, and tells a job's owner how it is
 * doing. Each generation method binds and checks its body, settles what the binding rules leave
 * open and builds a payload carrying the caller's id. A shared template then enqueues the payload,
 * tells a refusal from a failure and writes the 202. Status requests go through a separate reader,
 * so an id from a 202 can be looked up only when producer and reader stand on the same queue.
 */
#include "services/korvane/internal/api/handlers/generate_handler.h"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pkg/app/bind.h"
#include "pkg/httperror/http_error.h"
#include "pkg/httpresponse/writer.h"
#include "pkg/queue/errors.h"
#include "pkg/timefmt/timefmt.h"
#include "services/korvane/internal/api/handlers/job_refusals.h"
#include "services/korvane/internal/jobs/payloads.h"

namespace korvane::api::handlers {

Generate::Generate(std::shared_ptr<queue::Producer> producer, std::shared_ptr<const queue::JobReader> reader,
                   const logging::Logger& logger)
    : producer_(std::move(producer)), reader_(std::move(reader)), logger_(logger.WithComponent("GenerateHandler")) {}

// The payload type needs a `user_id` for the log line and a form that jobs::Enqueue takes. The
// definition stands here and not in the header, so code that calls it has to stay in this file.
template <class JobPayload>
Error Generate::Accept(http::ResponseWriter& w, http::Request& r, const JobPayload& payload,
                       std::string_view what) const {
  Result<std::string> id = jobs::Enqueue(*producer_, r.ctx, payload);
  if (!id) {
    // Asked before logging: a refusal such as 429 or 503 goes straight back to the client, and
    // only an empty answer means the queue itself failed, which is logged and becomes a 500.
    if (Error refusal = JobRefusal(id.error())) return refusal;
    logger_.Error(fmt::format("failed to enqueue {} job", what), {{"error", id.error()}});
    // The client reads the fixed text; the queue's own error travels along as the cause.
    return httperror::WithCause(httperror::Internal(fmt::format("failed to queue {} generation", what)), id.error());
  }
  logger_.Info(fmt::format("{} generation queued", what), {{"jobId", *id}, {"userID", payload.user_id}});
  nlohmann::ordered_json data;
  data["jobId"] = *id;
  httpresponse::Accepted(w, r, data);
  return Error();
}

Error Generate::GenerateImage(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const {
  GenerateImageRequest body;
  if (Error err = app::BindAndValidate(r, body)) return err;
  // A negative count is passed on; the image job reads it as 1.
  if (body.count == 0) body.count = 1;
  // Too large a count is lowered and not refused: 9 becomes 4 and the request still gets its 202.
  if (body.count > kMaxImageCount) body.count = kMaxImageCount;
  return Accept(w, r,
                jobs::GenerateImagePayload{
                    .user_id = caller.id, .prompt = body.prompt, .count = body.count, .aspect_ratio = body.aspect_ratio},
                "image");
}

Error Generate::GenerateVideo(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const {
  GenerateVideoRequest body;
  if (Error err = app::BindAndValidate(r, body)) return err;
  // Binding only limits the length to 10, so "1:1" comes this far and is refused here. An empty
  // ratio passes and goes into the payload as it is.
  if (!body.aspect_ratio.empty() && body.aspect_ratio != "16:9" && body.aspect_ratio != "9:16") {
    return httperror::BadRequest("video only supports 16:9 and 9:16 aspect ratios");
  }
  return Accept(w, r,
                jobs::GenerateVideoPayload{.user_id = caller.id,
                                            .prompt = body.prompt,
                                            .aspect_ratio = body.aspect_ratio,
                                            .duration = body.duration},
                "video");
}

Error Generate::GenerateText(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const {
  GenerateTextRequest body;
  if (Error err = app::BindAndValidate(r, body)) return err;
  // Left-out fields are queued with their defaults: an empty system prompt and 0 for max_tokens.
  return Accept(w, r,
                jobs::GenerateTextPayload{.user_id = caller.id,
                                           .prompt = body.prompt,
                                           .system_prompt = body.system_prompt,
                                           .max_tokens = body.max_tokens},
                "text");
}

Error Generate::GetJobStatus(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const {
  std::string_view id = r.PathValue("id");
  if (id.empty()) return httperror::BadRequest("job ID is required");

  Result<queue::Job> job = reader_->GetJob(r.ctx, id);
  if (!job) {
    // An unknown id is an ordinary answer and is not logged, unlike the reader failures below.
    if (job.error() == queue::ErrJobNotFound) return httperror::NotFound("job not found");
    logger_.Error("failed to get job status", {{"error", job.error()}, {"job_id", id}});
    return httperror::WithCause(httperror::Internal("failed to get job status"), job.error());
  }
  // Another user's job is answered exactly like one that does not exist.
  if (jobs::Owner(*job) != caller.id) return httperror::NotFound("job not found");

  nlohmann::ordered_json data;
  data["id"] = job->id;
  data["type"] = job->type;
  data["status"] = queue::StatusName(job->status);
  data["createdAt"] = timefmt::RFC3339Nano(job->created_at);
  // Unset values are left out and not sent as null: a running job has "startedAt" but no
  // "completedAt".
  if (job->started_at) data["startedAt"] = timefmt::RFC3339Nano(*job->started_at);
  if (job->completed_at) data["completedAt"] = timefmt::RFC3339Nano(*job->completed_at);
  if (!job->error.empty()) data["error"] = job->error;
  // What the completion event carried, for a client that missed it.
  if (job->result) data["result"] = *job->result;
  httpresponse::OK(w, r, data);
  return Error();
}

}  // namespace korvane::api::handlers

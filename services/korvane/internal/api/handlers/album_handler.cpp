/*
 * Answers the album routes: each method takes its input from the path or the body, calls the album
 * service with the caller's id and turns the result into a response. Failures are returned as
 * errors for the route adapter to write, while successes are written here. The generation methods
 * first ask BusyAnswer whether the work is merely refused for now, and only then look at the other
 * errors. The methods are const and keep no state between requests beyond the shared service and
 * the logger.
 */
#include "services/korvane/internal/api/handlers/album_handler.h"
#include "services/korvane/internal/api/handlers/job_refusals.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "pkg/album/errors.h"
#include "pkg/album/templates.h"
#include "pkg/app/bind.h"
#include "pkg/config/value_syntax.h"
#include "pkg/httperror/http_error.h"
#include "pkg/httpresponse/writer.h"
#include "pkg/queue/errors.h"

namespace korvane::api::handlers {
namespace {

// The "index" path parameter: a decimal integer of 0 or more, a leading sign
// allowed ("+3", "-0"). Anything else, a number beyond 64 bits included, is
// refused with 400.
Result<int64_t> PathShotIndex(const http::Request& r) {
  // Only the lower bound is checked here, as the number of shots is not known yet. In an album of
  // 6 shots, index 6 passes and comes back from the service as out of range, which the callers
  // answer with 404.
  Result<int64_t> index = config::ParseInt(r.PathValue("index"));
  if (!index || *index < 0) return Fail(httperror::BadRequest("shot index must be a non-negative integer"));
  return *index;
}

// Groups the two errors that become a 404. Methods that take an index word the answer as "album or
// shot", since either may be the one missing.
bool IsNotFound(const Error& err) {
  return errors::Is(err, album::ErrAlbumNotFound) || errors::Is(err, album::ErrShotIndexOutOfRange);
}

// The answers to a generation request that finds the work already under way:
// 409 for the same anchor or shot; 429 or 503 as JobRefusal answers. Empty
// for any other error.
Error BusyAnswer(const Error& err) {
  // The text comes from the fixed error rather than from err, so anything added while err was
  // passed up does not reach the client.
  if (errors::Is(err, album::ErrAnchorGenerating)) return httperror::Conflict(album::ErrAnchorGenerating.message());
  if (errors::Is(err, album::ErrShotGenerating)) return httperror::Conflict(album::ErrShotGenerating.message());
  return JobRefusal(err);
}

// Writes the 202 answer with a single key in its data, such as jobId with one id or jobIds with an
// array.
void Accepted(http::ResponseWriter& w, const http::Request& r, std::string_view key, nlohmann::ordered_json value) {
  nlohmann::ordered_json data;
  data[key] = std::move(value);
  httpresponse::Accepted(w, r, data);
}

}  // namespace

Album::Album(std::shared_ptr<const service::AlbumService> service, const logging::Logger& logger)
    : service_(std::move(service)), logger_(logger.WithComponent("AlbumHandler")) {}

Error Album::List(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const {
  Result<std::vector<album::Album>> albums = service_->List(r.ctx, caller.id);
  if (!albums) {
    logger_.ErrorContext(r.ctx, "failed to list albums", {{"error", albums.error()}, {"user_id", caller.id}});
    // The client's message stays general; the service's error travels along as the cause.
    return httperror::WithCause(httperror::Internal("failed to list albums"), albums.error());
  }
  // Starting from an explicit array makes a caller without albums get [] rather than null.
  nlohmann::ordered_json data = nlohmann::ordered_json::array();
  for (const album::Album& album : *albums) data.push_back(album::ToJSON(album));
  httpresponse::OK(w, r, data);
  return Error();
}

Error Album::Create(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const {
  CreateAlbumRequest body;
  if (Error err = app::BindAndValidate(r, body)) return err;

  service::AlbumService::CreateInput input{.name = std::move(body.name), .subject_desc = std::move(body.subject_desc)};
  // A named template set wins: when the body carries both, its own shots are ignored. A request
  // with "portrait" and one shot of its own thus gets the set's 6 shots.
  if (!body.template_set.empty()) {
    const std::vector<album::ShotTemplate>* set = album::FindTemplateSet(body.template_set);
    // An unknown name is refused instead of falling back to the body's shots, so a misspelt set
    // does not quietly create a different album.
    if (set == nullptr) return httperror::BadRequest("unknown template set: " + body.template_set);
    // Copied, because the set is shared by later requests and may not be moved from.
    input.shots = *set;
  } else {
    input.shots.reserve(body.shots.size());
    // The body is not read again after this, so its strings can be moved.
    for (ShotTemplateBody& shot : body.shots) input.shots.push_back({std::move(shot.label), std::move(shot.direction)});
  }

  Result<album::Album> album = service_->Create(r.ctx, caller.id, std::move(input));
  if (!album) {
    logger_.ErrorContext(r.ctx, "failed to create album", {{"error", album.error()}, {"user_id", caller.id}});
    return httperror::BadRequest(album.error().message());
  }
  httpresponse::Created(w, r, album::ToJSON(*album));
  return Error();
}

Error Album::Get(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const {
  std::string_view id = r.PathValue("id");
  if (id.empty()) return httperror::BadRequest("album ID is required");
  Result<album::Album> album = service_->Get(r.ctx, id, caller.id);
  if (!album) {
    // Checked before the log line, so that asking for a missing album is not recorded as a failure
    // of the service.
    if (IsNotFound(album.error())) return httperror::NotFound("album not found");
    logger_.ErrorContext(r.ctx, "failed to get album", {{"error", album.error()}, {"album_id", id}});
    return httperror::WithCause(httperror::Internal("failed to get album"), album.error());
  }
  httpresponse::OK(w, r, album::ToJSON(*album));
  return Error();
}

Error Album::Delete(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const {
  std::string_view id = r.PathValue("id");
  if (id.empty()) return httperror::BadRequest("album ID is required");
  // The Error is true when it holds a failure, so the branch is skipped after a successful delete.
  if (Error err = service_->Delete(r.ctx, id, caller.id)) {
    if (IsNotFound(err)) return httperror::NotFound("album not found");
    logger_.ErrorContext(r.ctx, "failed to delete album", {{"error", err}, {"album_id", id}});
    return httperror::WithCause(httperror::Internal("failed to delete album"), err);
  }
  httpresponse::NoContent(w, r);
  return Error();
}

Error Album::GenerateAnchor(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const {
  std::string_view id = r.PathValue("id");
  Result<std::string> job_id = service_->GenerateAnchor(r.ctx, id, caller.id);
  if (!job_id) {
    // Must come before the log line and the 500 below; otherwise a second request for a running
    // anchor, or one over the job limit, would be logged and answered as an internal failure.
    if (Error busy = BusyAnswer(job_id.error())) return busy;
    logger_.ErrorContext(r.ctx, "failed to enqueue anchor job", {{"error", job_id.error()}, {"album_id", id}});
    if (IsNotFound(job_id.error())) return httperror::NotFound("album not found");
    return httperror::WithCause(httperror::Internal("failed to queue anchor generation"), job_id.error());
  }
  Accepted(w, r, "jobId", *job_id);
  return Error();
}

Error Album::GenerateAllShots(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const {
  Result<std::vector<std::string>> job_ids = service_->GenerateAllShots(r.ctx, r.PathValue("id"), caller.id);
  if (!job_ids) {
    if (Error busy = BusyAnswer(job_ids.error())) return busy;
    // An album without an anchor exists but cannot have its shots made yet, so the answer is 422
    // and not 404.
    if (errors::Is(job_ids.error(), album::ErrAnchorRequired)) {
      return httperror::UnprocessableEntity(album::ErrAnchorRequired.message());
    }
    if (IsNotFound(job_ids.error())) return httperror::NotFound("album not found");
    // Any other error goes up unchanged, and the route adapter forms the answer from it.
    return job_ids.error();
  }
  // The array can be shorter than the album: with 6 shots of which 0 and 1 are already generating,
  // it holds the 4 ids for shots 2 to 5.
  Accepted(w, r, "jobIds", *job_ids);
  return Error();
}

Error Album::GenerateShot(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const {
  Result<int64_t> index = PathShotIndex(r);
  // A bad index is answered 400 before the service is called, so it queues nothing.
  if (!index) return index.error();
  Result<std::string> job_id = service_->GenerateShot(r.ctx, r.PathValue("id"), caller.id, *index);
  if (!job_id) {
    if (Error busy = BusyAnswer(job_id.error())) return busy;
    if (errors::Is(job_id.error(), album::ErrAnchorRequired)) {
      return httperror::UnprocessableEntity(album::ErrAnchorRequired.message());
    }
    if (IsNotFound(job_id.error())) return httperror::NotFound("album or shot not found");
    // Reached only by errors that none of the checks above knows, so a line here points to a real
    // failure in queuing.
    logger_.ErrorContext(r.ctx, "failed to enqueue shot job",
                         {{"error", job_id.error()}, {"album_id", r.PathValue("id")}, {"shot_index", *index}});
    return httperror::WithCause(httperror::Internal("failed to queue shot generation"), job_id.error());
  }
  Accepted(w, r, "jobId", *job_id);
  return Error();
}

Error Album::ResetShot(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const {
  Result<int64_t> index = PathShotIndex(r);
  if (!index) return index.error();
  // There is no busy check here because a reset is allowed while the shot is generating;
  // afterwards the same shot can be requested again without a 409.
  if (Error err = service_->ResetShot(r.ctx, r.PathValue("id"), caller.id, *index)) {
    if (IsNotFound(err)) return httperror::NotFound("album or shot not found");
    return err;
  }
  httpresponse::NoContent(w, r);
  return Error();
}

}  // namespace korvane::api::handlers

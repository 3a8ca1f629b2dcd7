/*
 * Serves a user's media in two steps and then manages the records. The first step hands out a
 * signed upload for a path under the caller's id; the client sends the file to the store itself,
 * and the second step confirms it there and creates the record. Listing, reading, refreshing and
 * deleting work on such records. URLs are asked of the store for each answer and are not kept in
 * the record, and the methods that take a record's id share one lookup that checks its owner.
 */
#include "services/korvane/internal/api/handlers/media_handler.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pkg/app/bind.h"
#include "pkg/httperror/http_error.h"
#include "pkg/httpresponse/writer.h"
#include "pkg/storage/errors.h"
#include "pkg/storage/object_path.h"
#include "pkg/timefmt/timefmt.h"
#include "pkg/uuid/uuid.h"
#include "services/korvane/internal/domain/errors.h"

namespace korvane::api::handlers {
namespace {

constexpr int kDefaultLimit = 50;

// Scans once from left to right and goes on after each match, so inserted text is not searched
// again: "..." with ".." replaced by "_" gives "_.". `from` must not be empty, or the search would
// never advance.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  for (size_t pos; (pos = text.find(from, start)) != std::string::npos; start = pos + from.size()) {
    out.append(text, start, pos - start);
    out.append(to);
  }
  out.append(text, start);
  return out;
}

// The last element of a slash-separated path: "." for "", "/" for slashes only.
std::string_view BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // By now trailing slashes are gone: "a/b/" has become "a/b", and a run of slashes a single "/".
  // The result is a view into the argument and must not outlive it.
  if (path == "/") return path;
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The URL is a separate argument because the record holds only the path; the caller gets the URL
// from the store first.
nlohmann::ordered_json MediaItem(const domain::MediaObject& m, const std::string& url) {
  nlohmann::ordered_json item;
  item["id"] = m.id.String();
  item["path"] = m.path;
  item["url"] = url;
  item["filename"] = m.filename;
  item["contentType"] = m.content_type;
  item["size"] = m.size;
  item["createdAt"] = timefmt::RFC3339(m.created_at);
  return item;
}

}  // namespace

// The comparison is exact, so letter case and anything after a ";" count.
bool IsAllowedMediaType(std::string_view content_type) {
  return std::find(kAllowedMediaTypes.begin(), kAllowedMediaTypes.end(), content_type) != kAllowedMediaTypes.end();
}

// The base name is taken first, so "a/b.png" becomes "b.png" and not "a_b.png". The "/"
// replacement is then left with names made only of slashes, which come out as "_". Backslashes do
// not separate parts here: "a\b.png" becomes "a_b.png".
std::string SanitizeFilename(std::string_view name) {
  std::string cleaned(BaseName(name));
  cleaned = ReplaceAll(std::move(cleaned), "/", "_");
  cleaned = ReplaceAll(std::move(cleaned), "\\", "_");
  cleaned = ReplaceAll(std::move(cleaned), "..", "_");
  std::erase(cleaned, '\0');
  // An empty name arrives here as "." from BaseName. CompleteUpload compares against this very
  // word, so change both together.
  if (cleaned.empty() || cleaned == ".") return "unnamed";
  return cleaned;
}

// Reads a leading non-negative number and ignores what follows: " +20abc" gives 20. A missing
// value, no digits, a negative number or one too large for an int gives the fallback and no error.
int IntQueryParam(const http::Request& r, std::string_view key, int fallback) {
  std::optional<std::string> value = r.QueryValue(key);
  if (!value || value->empty()) return fallback;
  std::string_view text = *value;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                           text.front() == '\r')) {
    text.remove_prefix(1);
  }
  // std::from_chars accepts no plus sign, so one is skipped by hand. A minus after it is refused
  // here, or "+-0" would be read as 0.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return fallback;
  }
  int parsed = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (ec != std::errc() || parsed < 0) return fallback;
  return parsed;
}

Media::Media(std::shared_ptr<storage::Store> store, std::shared_ptr<port::MediaRepository> repository,
             const logging::Logger& logger, domain::Clock clock)
    : store_(std::move(store)),
      repository_(std::move(repository)),
      logger_(logger.WithComponent("MediaHandler")),
      clock_(std::move(clock)) {}

Error Media::InitUpload(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const {
  InitUploadRequest body;
  if (Error err = app::BindAndValidate(r, body)) return err;
  // Type and size are what the client announces; nothing has been uploaded yet.
  if (!IsAllowedMediaType(body.content_type)) {
    return httperror::BadRequest(fmt::format("unsupported file type: {}", body.content_type));
  }
  if (body.size > kMaxUploadBytes) {
    return httperror::BadRequest(fmt::format("file too large: {} bytes (max {})", body.size, kMaxUploadBytes));
  }

  std::string filename = SanitizeFilename(body.filename);
  std::string object_path = fmt::format("media/{}/{}/{}", caller.id, uuid::NewUUID(), filename);
  Result<storage::PresignedUpload> upload = store_->UploadPresigned(r.ctx, object_path, body.content_type);
  if (!upload && errors::Is(upload.error(), storage::ErrInvalidObjectPath)) {
    // The active store cannot hold the name (a disk store's file names end
    // at 255 bytes): refused now rather than at every upload attempt.
    return httperror::BadRequest("file name cannot be stored (too long)");
  }
  if (!upload) {
    logger_.Error("failed to create presigned upload", {{"error", upload.error()}});
    return httperror::WithCause(httperror::Internal("failed to create upload URL"), upload.error());
  }

  // Starts as an object so that an upload without headers is answered with {} and not null.
  nlohmann::ordered_json headers = nlohmann::ordered_json::object();
  for (const auto& [name, value] : upload->headers) headers[name] = value;
  nlohmann::ordered_json data;
  data["uploadURL"] = upload->url;
  data["objectPath"] = object_path;
  data["filename"] = filename;
  data["headers"] = std::move(headers);
  data["method"] = upload->method;
  data["expires"] = timefmt::RFC3339(upload->expires);
  httpresponse::OK(w, r, data);
  return {};
}

Error Media::CompleteUpload(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const {
  CompleteUploadRequest body;
  if (Error err = app::BindAndValidate(r, body)) return err;
  // The slash after the id matters: without it, caller "u1" would also match "media/u12/...".
  if (!body.object_path.starts_with(fmt::format("media/{}/", caller.id))) {
    return httperror::Forbidden("cannot complete upload for another user's media");
  }

  // The prefix says nothing about the rest of the path, so its form is checked too, before the
  // store is asked about it.
  if (!storage::IsSafeObjectPath(body.object_path)) return httperror::BadRequest("invalid object path");

  // The record describes what was stored, not what the client says it sent.
  Result<storage::ObjectInfo> stored = store_->Stat(r.ctx, body.object_path);
  // A missing object means the client confirmed too early or with a wrong path, so it gets a 400
  // and nothing is logged.
  if (!stored && errors::Is(stored.error(), storage::ErrObjectNotExist)) {
    return httperror::BadRequest("no file was uploaded to this path");
  }
  if (!stored) {
    logger_.Error("failed to read stored object", {{"error", stored.error()}, {"path", body.object_path}});
    return httperror::Internal("failed to confirm upload");
  }
  // Fetched before the record is created, so a failure here leaves no record behind.
  Result<std::string> url = store_->GetURL(r.ctx, body.object_path);
  if (!url) {
    logger_.Error("failed to get object URL", {{"error", url.error()}, {"path", body.object_path}});
    return httperror::WithCause(httperror::Internal("failed to confirm upload"), url.error());
  }

  std::string filename = SanitizeFilename(body.filename);
  // Without a usable name from the client, the last part of the path is taken. The prefix check
  // above guarantees that there is a slash to find.
  if (filename == "unnamed") {
    size_t slash = body.object_path.rfind('/');
    filename = body.object_path.substr(slash + 1);
  }
  // Read once, so that created_at and updated_at are equal in a new record.
  domain::Time now = clock_();
  domain::MediaObject record{
      .id = domain::MediaObjectID("med_" + uuid::NewUUID()),
      .user_id = domain::UserID(caller.id),
      .path = body.object_path,
      .filename = std::move(filename),
      .content_type = std::move(stored->content_type),
      .size = stored->size,
      .generation_job_id = "",
      .deleted_at = std::nullopt,
      .created_at = now,
      .updated_at = now,
  };
  if (Error err = repository_->Create(r.ctx, record)) {
    logger_.Error("failed to create media record", {{"error", err}});
    return httperror::WithCause(httperror::Internal("failed to create upload record"), err);
  }

  nlohmann::ordered_json data;
  data["id"] = record.id.String();
  data["url"] = *url;
  data["path"] = record.path;
  httpresponse::OK(w, r, data);
  return {};
}

Error Media::List(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const {
  ListMediaQuery query{.type = r.QueryValue("type").value_or("")};
  if (Error err = app::Validate(query)) return err;
  // A bad limit or offset falls back to 50 or 0 without an error, while a bad type has already
  // been refused above.
  port::ListMediaOptions options{.content_type_prefix = std::move(query.type),
                                 .limit = IntQueryParam(r, "limit", kDefaultLimit),
                                 .offset = IntQueryParam(r, "offset", 0)};
  Result<port::MediaPage> page = repository_->ListByUser(r.ctx, domain::UserID(caller.id), options);
  if (!page) {
    logger_.Error("failed to list media", {{"error", page.error()}});
    return httperror::WithCause(httperror::Internal("failed to list media"), page.error());
  }

  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const domain::MediaObject& m : page->items) {
    Result<std::string> url = store_->GetURL(r.ctx, m.path);
    if (!url) {
      logger_.Warn("failed to get URL for media object", {{"path", m.path}, {"error", url.error()}});
      // One object without a URL does not fail the list; it is left out. With three records and
      // one such failure, "count" is 2 while "total" stays what the repository reported.
      continue;
    }
    items.push_back(MediaItem(m, *url));
  }
  // Taken before the array is moved into the answer, after which its size could not be relied on.
  size_t count = items.size();
  nlohmann::ordered_json data;
  data["items"] = std::move(items);
  data["total"] = page->total;
  data["count"] = count;
  httpresponse::OK(w, r, data);
  return {};
}

// Checks in a fixed order: no id gives 400, no record 404, another repository error 500, another
// user's record 403. Callers return the error as it is and may use the record only on success; the
// message for the 403 is theirs to choose.
Result<domain::MediaObject> Media::OwnRecord(const http::Request& r, const auth::User& caller,
                                             std::string_view forbidden_message) const {
  std::string_view id = r.PathValue("id");
  if (id.empty()) return Fail(httperror::BadRequest("media ID is required"));
  Result<domain::MediaObject> record = repository_->Get(r.ctx, domain::MediaObjectID(id));
  if (!record) {
    if (errors::Is(record.error(), domain::ErrNotFound)) return Fail(httperror::NotFound("media object not found"));
    return Fail(httperror::WithCause(httperror::Internal("failed to get media object"), record.error()));
  }
  if (record->user_id.String() != caller.id) {
    return Fail(httperror::Forbidden(std::string(forbidden_message)));
  }
  return record;
}

Error Media::GetOne(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const {
  Result<domain::MediaObject> record = OwnRecord(r, caller, "access denied");
  if (!record) return record.error();
  Result<std::string> url = store_->GetURL(r.ctx, record->path);
  if (!url) {
    logger_.Error("failed to get URL", {{"error", url.error()}, {"path", record->path}});
    return httperror::WithCause(httperror::Internal("failed to get media URL"), url.error());
  }
  httpresponse::OK(w, r, MediaItem(*record, *url));
  return {};
}

Error Media::RefreshURL(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const {
  Result<domain::MediaObject> record = OwnRecord(r, caller, "access denied");
  if (!record) return record.error();
  // Asks the store just as GetOne does, but the answer holds only the id and the URL.
  Result<std::string> url = store_->GetURL(r.ctx, record->path);
  if (!url) {
    logger_.Error("failed to refresh URL", {{"error", url.error()}, {"path", record->path}});
    return httperror::WithCause(httperror::Internal("failed to refresh media URL"), url.error());
  }
  nlohmann::ordered_json data;
  data["id"] = record->id.String();
  data["url"] = *url;
  httpresponse::OK(w, r, data);
  return {};
}

Error Media::Delete(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const {
  Result<domain::MediaObject> record = OwnRecord(r, caller, "cannot delete another user's media");
  if (!record) return record.error();
  // Only the record is marked as deleted; this method does not touch the stored object. The
  // ownership check has to come first, because the repository call is given no user.
  if (Error err = repository_->SoftDelete(r.ctx, record->id)) {
    logger_.Error("failed to delete media", {{"error", err}, {"id", record->id.String()}});
    return httperror::WithCause(httperror::Internal("failed to delete media"), err);
  }
  nlohmann::ordered_json data;
  data["deleted"] = record->id.String();
  httpresponse::OK(w, r, data);
  return {};
}

}  // namespace korvane::api::handlers

// Media: the endpoints of the media library. A client asks for a presigned
// upload URL under its own object prefix, sends the file straight to the
// store, then confirms, and only then is a record written. Listing,
// fetching, refreshing a read URL and (soft) deleting work on the caller's
// own records; read URLs are made from the object path on every answer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/auth/user.h"
#include "pkg/errors/error.h"
#include "pkg/http/http.h"
#include "pkg/logging/logger.h"
#include "pkg/storage/store.h"
#include "services/korvane/internal/domain/time.h"
#include "services/korvane/internal/port/media_repository.h"

namespace korvane::api::handlers {

// The largest file size an upload may declare (500 MiB).
inline constexpr int64_t kMaxUploadBytes = 524'288'000;

// Body of POST /media/upload/init.
struct InitUploadRequest {
  std::string filename{};
  std::string content_type{};
  int64_t size = 0;

  void Describe(auto& fields) {
    fields("filename", filename, "required,max=255");
    fields("contentType", content_type, "required,max=100");
    fields("size", size, "");
  }
};

// Body of POST /media/upload/complete. The record takes its content type and
// size from the stored object; the body's are accepted and not used.
struct CompleteUploadRequest {
  std::string object_path{};
  std::string filename{};
  std::string content_type{};
  int64_t size = 0;

  void Describe(auto& fields) {
    fields("objectPath", object_path, "required,max=1024");
    fields("filename", filename, "max=255");
    fields("contentType", content_type, "max=100");
    fields("size", size, "");
  }
};

// The text query parameters of GET /media.
struct ListMediaQuery {
  std::string type{};  // a content type prefix

  void Describe(auto& fields) { fields("type", type, "max=100"); }
};

// The content types an upload may have.
inline constexpr std::array<std::string_view, 13> kAllowedMediaTypes = {
    "image/jpeg", "image/png",  "image/gif",       "image/webp", "image/svg+xml", "video/mp4",      "video/webm",
    "video/quicktime", "audio/mpeg", "audio/wav", "audio/ogg", "audio/webm", "application/pdf",
};

// True for the content types an upload may have (exact comparison).
bool IsAllowedMediaType(std::string_view content_type);

// The last element of name as a slash-separated path, with "/", "\" and ".."
// replaced by "_" and NUL bytes removed; "unnamed" when nothing is left.
std::string SanitizeFilename(std::string_view name);

// The query parameter key as a decimal integer read from the start of its
// value (leading blanks and a sign allowed, anything after ignored);
// fallback when it is absent, empty, unreadable, out of range or negative.
int IntQueryParam(const http::Request& r, std::string_view key, int fallback);

class Media {
 public:
  Media(std::shared_ptr<storage::Store> store, std::shared_ptr<port::MediaRepository> repository,
        const logging::Logger& logger, domain::Clock clock = domain::SystemClock());

  // POST /media/upload/init: 400 "file name cannot be stored (too long)"
  // when the active store cannot hold the object path.
  Error InitUpload(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const;
  // POST /media/upload/complete: records the object stored at the path with
  // the store's own content type and size. 400 for a path that could name
  // something else ("invalid object path") or holds no object ("no file was
  // uploaded to this path").
  Error CompleteUpload(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const;
  // GET /media/?type=&limit=&offset=
  Error List(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const;
  // GET /media/{id}
  Error GetOne(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const;
  // GET /media/{id}/url
  Error RefreshURL(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const;
  // DELETE /media/{id}: marks the record deleted; the stored file stays.
  Error Delete(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const;

 private:
  Result<domain::MediaObject> OwnRecord(const http::Request& r, const auth::User& caller,
                                        std::string_view forbidden_message) const;

  std::shared_ptr<storage::Store> store_;
  std::shared_ptr<port::MediaRepository> repository_;
  logging::Logger logger_;
  domain::Clock clock_;
};

}  // namespace korvane::api::handlers

/*
 * Answers reads and signed uploads over HTTP for a store reached through ServedObjects. Presign
 * and RefusePut are two ends of one contract: the path, content type and whole-second expiry
 * signed in the first must be rebuilt identically from the request in the second. A PUT is judged
 * by RefusePut twice, in ReadsBody on its declared length and again in ServePut, where the size of
 * a body that arrived is known. StoreFront itself keeps nothing between those two calls.
 */
#include "pkg/storage/store_front.h"

#include <charconv>

#include <fmt/format.h>

#include "pkg/http/plain_text.h"
#include "pkg/storage/errors.h"
#include "pkg/storage/inert_answers.h"

namespace korvane::storage {

namespace {

constexpr std::string_view kRoutePrefix = "/storage/";
constexpr std::string_view kDefaultContentType = "application/octet-stream";
constexpr int kInsufficientStorage = 507;

int64_t UnixSeconds(Time t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The whole text must be a number: "12x", " 12", "+12" and an empty string give nullopt, as does a
// value beyond 64 bits.
std::optional<int64_t> ParseInt64(std::string_view text) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The body size a request declares; 0 without a usable "Content-Length"
// (a chunked body is then bounded while it is read).
size_t DeclaredLength(const http::Request& r) {
  std::optional<int64_t> length = ParseInt64(r.Header("Content-Length"));
  return length && *length > 0 ? static_cast<size_t>(*length) : 0;
}

// The object path of a request below the route; "" when it names none.
std::string_view ObjectPath(const http::Request& r) {
  if (!r.path.starts_with(kRoutePrefix)) return {};
  return std::string_view(r.path).substr(kRoutePrefix.size());
}

std::string_view UploadType(const http::Request& r) {
  std::string_view content_type = r.Header("Content-Type");
  return content_type.empty() ? kDefaultContentType : content_type;
}

}  // namespace

StoreFront::StoreFront(ServedObjects& objects, const UploadSigner::Key& key, StoreFrontOptions options)
    : objects_(objects), signer_(key), clock_(std::move(options.clock)), max_put_bytes_(options.max_put_bytes) {}

PresignedUpload StoreFront::Presign(std::string_view object_url, std::string_view path,
                                    std::string_view content_type) const {
  // An empty type is signed as the default but handed out empty in the headers; UploadType maps an
  // empty header back to the same default, so the signature still matches.
  std::string_view signed_type = content_type.empty() ? kDefaultContentType : content_type;
  Time expires = clock_() + kPresignedUploadTTL;
  // The fraction is dropped from the signed value: a clock at 1000.7 s gives an expiry of 1900.7
  // s, signed and sent as 1900.
  int64_t expires_unix = UnixSeconds(expires);
  return PresignedUpload{.url = fmt::format("{}?expires={}&signature={}", object_url, expires_unix,
                                            signer_.Sign(path, signed_type, expires_unix)),
                         .headers = {{"Content-Type", std::string(content_type)}},
                         .method = "PUT",
                         .expires = expires};
}

void StoreFront::ServeHTTP(http::ResponseWriter& w, http::Request& r) const {
  // Set before the first check so that error answers carry them too.
  SetInertHeaders(w.Header());
  const std::string path(ObjectPath(r));
  if (path.empty()) {
    http::WritePlainText(w, http::status::kBadRequest, "path required");
    return;
  }
  if (!objects_.ValidPath(path)) {
    http::WritePlainText(w, http::status::kBadRequest, "invalid path");
    return;
  }
  if (r.method == "GET") {
    ServeGet(w, path);
  } else if (r.method == "PUT") {
    ServePut(w, r, path);
  } else {
    http::WritePlainText(w, http::status::kMethodNotAllowed, "method not allowed");
  }
}

void StoreFront::ServeGet(http::ResponseWriter& w, std::string_view path) const {
  Result<ServedObject> object = objects_.ReadObject(path);
  if (!object) {
    if (errors::Is(object.error(), ErrObjectNotExist)) {
      http::WritePlainText(w, http::status::kNotFound, "404 page not found");
    } else {
      http::WritePlainText(w, http::status::kInternalServerError, "read failed");
    }
    return;
  }
  w.Header().Set("Content-Type", object->content_type);
  if (!ShownInline(object->content_type)) w.Header().Set("Content-Disposition", "attachment");
  w.Header().Set("Content-Length", fmt::format("{}", object->data->size()));
  w.WriteHeader(http::status::kOK);
  // Objects are immutable once stored, so the answer shares their bytes.
  w.WriteShared(std::move(object->data));
}

// Only a PUT is judged here; other methods return true. A chunked body declares no length, so it
// is checked as size 0 now and at its real size in ServePut.
bool StoreFront::ReadsBody(const http::Request& r) const {
  if (r.method != "PUT") return true;
  const std::string_view path = ObjectPath(r);
  return !path.empty() && objects_.ValidPath(path) && !RefusePut(r, path, DeclaredLength(r));
}

// The order matters: size and room are looked at only after signature and expiry hold, so a caller
// without a valid URL gets 403 and learns nothing about either.
std::optional<StoreFront::Refusal> StoreFront::RefusePut(const http::Request& r, std::string_view path,
                                                         size_t size) const {
  std::optional<std::string> signature = r.QueryValue("signature");
  std::optional<std::string> expires_text = r.QueryValue("expires");
  if (!signature || !expires_text) return Refusal{http::status::kForbidden, "upload signature required"};
  std::optional<int64_t> expires_unix = ParseInt64(*expires_text);
  if (!expires_unix || !signer_.Verify(path, UploadType(r), *expires_unix, *signature)) {
    return Refusal{http::status::kForbidden, "invalid upload signature"};
  }
  // The last signed second still counts: with an expiry of 1900, a clock at 1900.9 s passes and
  // one at 1901 is refused.
  if (UnixSeconds(clock_()) > *expires_unix) return Refusal{http::status::kForbidden, "upload URL expired"};
  if (size > max_put_bytes_) return Refusal{http::status::kPayloadTooLarge, kFileTooLargeText};
  if (!objects_.HasRoom(path, size)) return Refusal{kInsufficientStorage, "storage full"};
  return std::nullopt;
}

void StoreFront::ServePut(http::ResponseWriter& w, http::Request& r, std::string_view path) const {
  // A declared body that did not arrive was left unread by ReadsBody.
  const bool body_unread = r.body.empty() && DeclaredLength(r) > 0;
  // For an unread body the declared length stands in, so RefusePut can repeat the refusal
  // ReadsBody reached, such as 413, instead of judging an empty body.
  const size_t size = body_unread ? DeclaredLength(r) : r.body.size();
  if (std::optional<Refusal> refusal = RefusePut(r, path, size)) {
    http::WritePlainText(w, refusal->status, refusal->message);
    return;
  }
  if (body_unread) {
    // The head was refused a moment ago; only a clock that moved back can
    // make it pass now.
    http::WritePlainText(w, http::status::kForbidden, "upload URL expired");
    return;
  }
  if (Error err = objects_.WriteObject(path, std::move(r.body), UploadType(r))) {
    // Another upload may have taken the room since RefusePut asked, so a full store can also show
    // up here.
    if (errors::Is(err, ErrStorageFull)) {
      http::WritePlainText(w, kInsufficientStorage, "storage full");
    } else {
      http::WritePlainText(w, http::status::kInternalServerError, "write failed");
    }
    return;
  }
  // A moved-from string holds an unspecified value; clearing makes the body definitely empty.
  r.body.clear();
  w.WriteHeader(http::status::kOK);
}

}  // namespace korvane::storage

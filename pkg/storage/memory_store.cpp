#include "pkg/storage/memory_store.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include <fmt/format.h>

#include "pkg/http/plain_text.h"
#include "pkg/storage/errors.h"
#include "pkg/storage/inert_answers.h"
#include "pkg/storage/url_escape.h"

namespace korvane::storage {

namespace {

constexpr std::string_view kRoutePrefix = "/storage/";
constexpr int kInsufficientStorage = 507;
constexpr std::string_view kDefaultContentType = "application/octet-stream";

int64_t UnixSeconds(Time t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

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

}  // namespace

MemoryStore::MemoryStore(MemoryStoreOptions options)
    : base_url_(std::move(options.base_url)),
      clock_(std::move(options.clock)),
      max_put_bytes_(options.max_put_bytes),
      max_total_bytes_(options.max_total_bytes) {
  while (base_url_.ends_with('/')) base_url_.pop_back();
}

std::string MemoryStore::ObjectURL(std::string_view path) const {
  return fmt::format("{}/{}", base_url_, EscapePath(path));
}

Error MemoryStore::Put(std::string_view path, std::shared_ptr<const std::string> data, std::string_view content_type) {
  Entry entry{.data = std::move(data), .content_type = std::string(content_type), .created_at = clock_()};
  std::shared_ptr<const std::string> replaced;
  std::unique_lock lock(mu_);
  auto it = objects_.find(path);
  const size_t kept = total_bytes_ - (it == objects_.end() ? 0 : it->second.data->size());
  if (entry.data->size() > max_total_bytes_ - std::min(kept, max_total_bytes_)) return ErrStorageFull;
  total_bytes_ = kept + entry.data->size();
  if (it == objects_.end()) {
    objects_.emplace(std::string(path), std::move(entry));
  } else {
    replaced = std::move(it->second.data);  // freed after the lock is released
    it->second = std::move(entry);
  }
  return Error();
}

size_t MemoryStore::total_bytes() const {
  std::shared_lock lock(mu_);
  return total_bytes_;
}

Error MemoryStore::Delete(const Context&, std::string_view path) {
  std::shared_ptr<const std::string> removed;
  std::unique_lock lock(mu_);
  auto it = objects_.find(path);
  if (it != objects_.end()) {
    total_bytes_ -= it->second.data->size();
    removed = std::move(it->second.data);
    objects_.erase(it);
  }
  return Error();
}

Result<std::string> MemoryStore::GetURL(const Context&, std::string_view path) {
  {
    std::shared_lock lock(mu_);
    if (!objects_.contains(path)) {
      return Fail(Error(fmt::format("storage: object not found: {}", path), {ErrObjectNotExist}));
    }
  }
  return ObjectURL(path);
}

Result<std::vector<MediaObject>> MemoryStore::List(const Context&, std::string_view prefix) {
  std::vector<MediaObject> out;
  std::shared_lock lock(mu_);
  for (auto it = objects_.lower_bound(prefix); it != objects_.end() && it->first.starts_with(prefix); ++it) {
    const Entry& entry = it->second;
    out.push_back(MediaObject{.path = it->first,
                              .url = ObjectURL(it->first),
                              .content_type = entry.content_type,
                              .size = static_cast<int64_t>(entry.data->size()),
                              .created_at = entry.created_at});
  }
  return out;
}

Result<std::string> MemoryStore::Upload(const Context&, std::string_view path, std::string data,
                                        std::string_view content_type) {
  if (Error err = Put(path, std::make_shared<const std::string>(std::move(data)), content_type)) {
    return Fail(errors::Wrap("storage: {}", err));
  }
  return ObjectURL(path);
}

Result<PresignedUpload> MemoryStore::UploadPresigned(const Context&, std::string_view path,
                                                     std::string_view content_type) {
  std::string_view signed_type = content_type.empty() ? kDefaultContentType : content_type;
  Time expires = clock_() + kPresignedUploadTTL;
  int64_t expires_unix = UnixSeconds(expires);
  std::string url = fmt::format("{}?expires={}&signature={}", ObjectURL(path), expires_unix,
                                signer_.Sign(path, signed_type, expires_unix));
  return PresignedUpload{.url = std::move(url),
                         .headers = {{"Content-Type", std::string(content_type)}},
                         .method = "PUT",
                         .expires = expires};
}

void MemoryStore::ServeHTTP(http::ResponseWriter& w, http::Request& r) {
  SetInertHeaders(w.Header());
  std::string path;
  if (r.path.size() >= kRoutePrefix.size() && r.path.starts_with(kRoutePrefix)) {
    path = r.path.substr(kRoutePrefix.size());
  }
  if (path.empty()) {
    http::WritePlainText(w, http::status::kBadRequest, "path required");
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

void MemoryStore::ServeGet(http::ResponseWriter& w, const std::string& path) {
  std::shared_ptr<const std::string> data;
  std::string content_type;
  {
    std::shared_lock lock(mu_);
    auto it = objects_.find(path);
    if (it != objects_.end()) {
      data = it->second.data;
      content_type = it->second.content_type;
    }
  }
  if (!data) {
    http::WritePlainText(w, http::status::kNotFound, "404 page not found");
    return;
  }
  w.Header().Set("Content-Type", content_type);
  if (!ShownInline(content_type)) w.Header().Set("Content-Disposition", "attachment");
  w.Header().Set("Content-Length", fmt::format("{}", data->size()));
  w.WriteHeader(http::status::kOK);
  // Objects are immutable once stored, so the answer shares their bytes.
  w.WriteShared(std::move(data));
}

bool MemoryStore::ReadsBody(const http::Request& r) const {
  if (r.method != "PUT") return true;
  if (!r.path.starts_with(kRoutePrefix)) return false;
  const std::string_view path = std::string_view(r.path).substr(kRoutePrefix.size());
  return !path.empty() && !RefusePut(r, path, DeclaredLength(r));
}

std::optional<MemoryStore::Refusal> MemoryStore::RefusePut(const http::Request& r, std::string_view path,
                                                           size_t size) const {
  std::optional<std::string> signature = r.QueryValue("signature");
  std::optional<std::string> expires_text = r.QueryValue("expires");
  if (!signature || !expires_text) return Refusal{http::status::kForbidden, "upload signature required"};
  std::string_view content_type = r.Header("Content-Type");
  if (content_type.empty()) content_type = kDefaultContentType;
  std::optional<int64_t> expires_unix = ParseInt64(*expires_text);
  if (!expires_unix || !signer_.Verify(path, content_type, *expires_unix, *signature)) {
    return Refusal{http::status::kForbidden, "invalid upload signature"};
  }
  if (UnixSeconds(clock_()) > *expires_unix) return Refusal{http::status::kForbidden, "upload URL expired"};
  if (size > max_put_bytes_) return Refusal{http::status::kPayloadTooLarge, "file too large (max 100MB)"};
  // An upload replaces what is at its path, so that object's bytes count as room.
  std::shared_lock lock(mu_);
  auto it = objects_.find(path);
  const size_t kept = total_bytes_ - (it == objects_.end() ? 0 : it->second.data->size());
  if (size > max_total_bytes_ - std::min(kept, max_total_bytes_)) {
    return Refusal{kInsufficientStorage, "storage full"};
  }
  return std::nullopt;
}

void MemoryStore::ServePut(http::ResponseWriter& w, http::Request& r, const std::string& path) {
  // A declared body that did not arrive was left unread by ReadsBody.
  const bool body_unread = r.body.empty() && DeclaredLength(r) > 0;
  const size_t size = body_unread ? DeclaredLength(r) : r.body.size();
  if (std::optional<Refusal> refusal = RefusePut(r, path, size)) {
    http::WritePlainText(w, refusal->status, refusal->message);
    return;
  }
  std::string_view content_type = r.Header("Content-Type");
  if (content_type.empty()) content_type = kDefaultContentType;
  if (body_unread) {
    // The head was refused a moment ago; only a clock that moved back can
    // make it pass now.
    http::WritePlainText(w, http::status::kForbidden, "upload URL expired");
    return;
  }
  if (Put(path, std::make_shared<const std::string>(std::move(r.body)), content_type)) {
    http::WritePlainText(w, kInsufficientStorage, "storage full");
    return;
  }
  r.body.clear();
  w.WriteHeader(http::status::kOK);
}

}  // namespace korvane::storage

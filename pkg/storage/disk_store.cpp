#include "pkg/storage/disk_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "pkg/http/plain_text.h"
#include "pkg/storage/errors.h"
#include "pkg/storage/inert_answers.h"
#include "pkg/storage/object_file.h"
#include "pkg/storage/object_path.h"
#include "pkg/storage/url_escape.h"

namespace korvane::storage {

namespace {

constexpr std::string_view kRoutePrefix = "/storage/";
constexpr std::string_view kDefaultContentType = "application/octet-stream";
constexpr const char* kKeyFile = "upload.key";

int64_t UnixSeconds(Time t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::optional<int64_t> ParseInt64(std::string_view text) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Error InvalidPath(std::string_view path) {
  return Error(fmt::format("storage: invalid object path: {:?}", path), {ErrInvalidObjectPath});
}

Result<UploadSigner::Key> ReadKey(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Fail(errors::New(fmt::format("open upload key: {}", std::strerror(errno))));
  UploadSigner::Key key{};
  const ssize_t n = ::read(fd, key.data(), key.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(key.size())) return Fail(errors::New("upload key is damaged"));
  return key;
}

// The folder's upload key: read when present, else made. Two processes that
// open a new folder together agree: each links its own fresh key into place,
// and the one that loses reads the winner's.
Result<UploadSigner::Key> LoadOrCreateKey(const std::string& dir, const std::string& scratch_dir) {
  const std::string file = dir + "/" + kKeyFile;
  if (::access(file.c_str(), F_OK) == 0) return ReadKey(file);
  std::string temp = scratch_dir + "/key-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(errors::New(fmt::format("create upload key: {}", std::strerror(errno))));
  const UploadSigner::Key key = UploadSigner::RandomKey();
  const bool written = ::fchmod(fd, 0600) == 0 &&
                       ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  const bool linked = written && ::link(temp.c_str(), file.c_str()) == 0;
  const int link_errno = errno;
  ::unlink(temp.c_str());
  if (linked) return key;
  if (written && link_errno == EEXIST) return ReadKey(file);
  return Fail(errors::New(fmt::format("create upload key: {}", std::strerror(link_errno))));
}

}  // namespace

Result<std::shared_ptr<DiskStore>> DiskStore::Open(DiskStoreOptions options) {
  if (options.dir.empty()) return Fail(errors::New("storage: disk store folder is empty"));
  while (options.dir.size() > 1 && options.dir.ends_with('/')) options.dir.pop_back();
  std::error_code ec;
  for (const char* sub : {"objects", "scratch"}) {
    std::filesystem::create_directories(options.dir + "/" + sub, ec);
    if (ec) return Fail(errors::New(fmt::format("storage: make folder {}/{}: {}", options.dir, sub, ec.message())));
  }
  Result<UploadSigner::Key> key = LoadOrCreateKey(options.dir, options.dir + "/scratch");
  if (!key) return Fail(errors::Wrap("storage: {}", key.error()));
  return std::shared_ptr<DiskStore>(new DiskStore(std::move(options), *key));
}

DiskStore::DiskStore(DiskStoreOptions options, const UploadSigner::Key& key)
    : dir_(std::move(options.dir)),
      objects_dir_(dir_ + "/objects"),
      scratch_dir_(dir_ + "/scratch"),
      base_url_(std::move(options.base_url)),
      clock_(std::move(options.clock)),
      max_put_bytes_(options.max_put_bytes),
      signer_(key) {
  while (base_url_.ends_with('/')) base_url_.pop_back();
}

std::string DiskStore::ObjectURL(std::string_view path) const {
  return fmt::format("{}/{}", base_url_, EscapePath(path));
}

std::string DiskStore::FileOf(std::string_view path) const { return fmt::format("{}/{}", objects_dir_, path); }

Error DiskStore::Write(std::string_view path, std::string_view data, std::string_view content_type) {
  if (!IsSafeObjectPath(path)) return InvalidPath(path);
  if (Error err = WriteObjectFile(scratch_dir_, FileOf(path), content_type, data, clock_())) {
    return errors::Wrap("storage: write failed: {}", err);
  }
  return Error();
}

Error DiskStore::Delete(const Context&, std::string_view path) {
  if (!IsSafeObjectPath(path)) return InvalidPath(path);
  if (::unlink(FileOf(path).c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
    return errors::New(fmt::format("storage: delete failed: {}", std::strerror(errno)));
  }
  return Error();
}

Result<std::string> DiskStore::GetURL(const Context&, std::string_view path) {
  if (!IsSafeObjectPath(path)) return Fail(InvalidPath(path));
  Result<ObjectFileInfo> info = StatObjectFile(FileOf(path));
  if (!info) {
    if (errors::Is(info.error(), ErrObjectNotExist)) {
      return Fail(Error(fmt::format("storage: object not found: {}", path), {ErrObjectNotExist}));
    }
    return Fail(errors::Wrap("storage: read failed: {}", info.error()));
  }
  return ObjectURL(path);
}

Result<std::vector<MediaObject>> DiskStore::List(const Context&, std::string_view prefix) {
  std::vector<MediaObject> out;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(objects_dir_, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string path = it->path().lexically_relative(objects_dir_).generic_string();
    if (!path.starts_with(prefix)) continue;
    Result<ObjectFileInfo> info = StatObjectFile(it->path().string());
    if (!info) continue;  // removed meanwhile, or not an object file
    out.push_back(MediaObject{.path = path,
                              .url = ObjectURL(path),
                              .content_type = std::move(info->content_type),
                              .size = info->size,
                              .created_at = info->modified});
  }
  if (ec) return Fail(errors::New(fmt::format("storage: list failed: {}", ec.message())));
  std::sort(out.begin(), out.end(), [](const MediaObject& a, const MediaObject& b) { return a.path < b.path; });
  return out;
}

Result<std::string> DiskStore::Upload(const Context&, std::string_view path, std::string data,
                                      std::string_view content_type) {
  if (Error err = Write(path, data, content_type)) return Fail(err);
  return ObjectURL(path);
}

Result<PresignedUpload> DiskStore::UploadPresigned(const Context&, std::string_view path,
                                                   std::string_view content_type) {
  if (!IsSafeObjectPath(path)) return Fail(InvalidPath(path));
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

void DiskStore::ServeHTTP(http::ResponseWriter& w, http::Request& r) {
  SetInertHeaders(w.Header());
  std::string path;
  if (r.path.size() >= kRoutePrefix.size() && r.path.starts_with(kRoutePrefix)) {
    path = r.path.substr(kRoutePrefix.size());
  }
  if (path.empty()) {
    http::WritePlainText(w, http::status::kBadRequest, "path required");
    return;
  }
  if (!IsSafeObjectPath(path)) {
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

void DiskStore::ServeGet(http::ResponseWriter& w, const std::string& path) {
  Result<ObjectFile> file = ReadObjectFile(FileOf(path));
  if (!file) {
    if (errors::Is(file.error(), ErrObjectNotExist)) {
      http::WritePlainText(w, http::status::kNotFound, "404 page not found");
    } else {
      http::WritePlainText(w, http::status::kInternalServerError, "read failed");
    }
    return;
  }
  w.Header().Set("Content-Type", file->content_type);
  if (!ShownInline(file->content_type)) w.Header().Set("Content-Disposition", "attachment");
  w.Header().Set("Content-Length", fmt::format("{}", file->data->size()));
  w.WriteHeader(http::status::kOK);
  w.WriteShared(std::move(file->data));
}

void DiskStore::ServePut(http::ResponseWriter& w, http::Request& r, const std::string& path) {
  std::optional<std::string> signature = r.QueryValue("signature");
  std::optional<std::string> expires_text = r.QueryValue("expires");
  if (!signature || !expires_text) {
    http::WritePlainText(w, http::status::kForbidden, "upload signature required");
    return;
  }
  std::string_view content_type = r.Header("Content-Type");
  if (content_type.empty()) content_type = kDefaultContentType;
  std::optional<int64_t> expires_unix = ParseInt64(*expires_text);
  if (!expires_unix || !signer_.Verify(path, content_type, *expires_unix, *signature)) {
    http::WritePlainText(w, http::status::kForbidden, "invalid upload signature");
    return;
  }
  if (UnixSeconds(clock_()) > *expires_unix) {
    http::WritePlainText(w, http::status::kForbidden, "upload URL expired");
    return;
  }
  if (r.body.size() > max_put_bytes_) {
    http::WritePlainText(w, http::status::kPayloadTooLarge, "file too large (max 100MB)");
    return;
  }
  if (Write(path, r.body, content_type)) {
    http::WritePlainText(w, http::status::kInternalServerError, "write failed");
    return;
  }
  r.body.clear();
  w.WriteHeader(http::status::kOK);
}

}  // namespace korvane::storage

/*
 * Keeps objects as files below one folder and hands out URLs for them. Open lays out the folder
 * and settles the upload key before the constructor passes that key to front_, which signs upload
 * URLs and answers HTTP requests. Direct uploads and HTTP writes meet in Write, while GetURL and
 * Stat share StatFile, so path checks and error texts stay the same on both sides. Two checks
 * recur: IsSafeObjectPath decides whether a path is allowed at all, FitsFileNames whether a file
 * could carry it.
 */
#include "pkg/storage/disk_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "pkg/storage/errors.h"
#include "pkg/storage/object_file.h"
#include "pkg/storage/object_path.h"
#include "pkg/storage/url_escape.h"

namespace korvane::storage {

namespace {

constexpr const char* kKeyFile = "upload.key";

// The path is printed quoted and escaped, so control bytes in a refused path cannot break up the
// message.
Error InvalidPath(std::string_view path) {
  return Error(fmt::format("storage: invalid object path: {:?}", path), {ErrInvalidObjectPath});
}

Result<UploadSigner::Key> ReadKey(const std::string& file) {
  // O_NOFOLLOW makes the open fail when the last component is a symbolic link, so the key is not
  // read through one.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Fail(errors::New(fmt::format("open upload key: {}", std::strerror(errno))));
  UploadSigner::Key key{};
  const ssize_t n = ::read(fd, key.data(), key.size());
  ::close(fd);
  // A read error (-1) and a file shorter than the key both end here; a partly filled key is not
  // returned.
  if (n != static_cast<ssize_t>(key.size())) return Fail(errors::New("upload key is damaged"));
  return key;
}

// The folder's upload key: read when present, else made. Two processes that
// open a new folder together agree: each links its own fresh key into place,
// and the one that loses reads the winner's.
Result<UploadSigner::Key> LoadOrCreateKey(const std::string& dir, const std::string& scratch_dir) {
  const std::string file = dir + "/" + kKeyFile;
  if (::access(file.c_str(), F_OK) == 0) return ReadKey(file);
  // The temporary file must be on the same file system as the final name, because link cannot
  // cross file systems.
  std::string temp = scratch_dir + "/key-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(errors::New(fmt::format("create upload key: {}", std::strerror(errno))));
  const UploadSigner::Key key = UploadSigner::RandomKey();
  // The steps run in this order and stop at the first failure. The bytes are synced before the key
  // gets its final name, so another process that finds the name finds a whole key.
  const bool written = ::fchmod(fd, 0600) == 0 &&
                       ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  // link fails with EEXIST when the name is taken. A rename would replace the winner's key
  // instead, and URLs already signed with it would stop matching.
  const bool linked = written && ::link(temp.c_str(), file.c_str()) == 0;
  // Saved at once, because the unlink below may change errno.
  const int link_errno = errno;
  ::unlink(temp.c_str());
  if (linked) return key;
  if (written && link_errno == EEXIST) return ReadKey(file);
  return Fail(errors::New(fmt::format("create upload key: {}", std::strerror(link_errno))));
}

}  // namespace

// The folders come before the key, since the key is first written in scratch. The result is shared
// only when all of this worked.
Result<std::shared_ptr<DiskStore>> DiskStore::Open(DiskStoreOptions options) {
  // Refused because an empty folder name would turn "/objects" into a path at the file system's
  // root. The trimming below leaves a lone "/" alone and turns "/srv/media//" into "/srv/media".
  if (options.dir.empty()) return Fail(errors::New("storage: disk store folder is empty"));
  while (options.dir.size() > 1 && options.dir.ends_with('/')) options.dir.pop_back();
  std::error_code ec;
  for (const char* sub : {"objects", "scratch"}) {
    std::filesystem::create_directories(options.dir + "/" + sub, ec);
    if (ec) return Fail(errors::New(fmt::format("storage: make folder {}/{}: {}", options.dir, sub, ec.message())));
  }
  Result<UploadSigner::Key> key = LoadOrCreateKey(options.dir, options.dir + "/scratch");
  if (!key) return Fail(errors::Wrap("storage: {}", key.error()));
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<DiskStore>(new DiskStore(std::move(options), *key));
}

// Members are initialized in the order the class declares them: dir_ must precede the two folders
// built from it, and clock_ must copy the clock before front_ moves it away. Trailing slashes are
// cut from base_url_ because ObjectURL adds its own.
DiskStore::DiskStore(DiskStoreOptions options, const UploadSigner::Key& key)
    : dir_(std::move(options.dir)),
      objects_dir_(dir_ + "/objects"),
      scratch_dir_(dir_ + "/scratch"),
      base_url_(std::move(options.base_url)),
      clock_(options.clock),
      front_(*this, key, StoreFrontOptions{.clock = std::move(options.clock), .max_put_bytes = options.max_put_bytes}) {
  while (base_url_.ends_with('/')) base_url_.pop_back();
}

std::string DiskStore::ObjectURL(std::string_view path) const {
  return fmt::format("{}/{}", base_url_, EscapePath(path));
}

// The one way to store an object, for Upload and WriteObject alike. The path is checked before any
// file is touched, and the clock is read here to give the object its time.
Error DiskStore::Write(std::string_view path, std::string_view data, std::string_view content_type) {
  if (!Holds(path)) return InvalidPath(path);
  if (Error err = WriteObjectFile(scratch_dir_, objects_dir_, path, content_type, data, clock_())) {
    return errors::Wrap("storage: write failed: {}", err);
  }
  return Error();
}

bool DiskStore::Holds(std::string_view path) { return IsSafeObjectPath(path) && FitsFileNames(path); }

Result<ObjectFileInfo> DiskStore::StatFile(std::string_view path) const {
  if (!IsSafeObjectPath(path)) return Fail(InvalidPath(path));
  // A name too long for a file skips the file system and counts as a missing object, not as a read
  // failure.
  Result<ObjectFileInfo> info =
      FitsFileNames(path) ? StatObjectFile(objects_dir_, path) : Result<ObjectFileInfo>(Fail(ErrObjectNotExist));
  if (!info) {
    if (errors::Is(info.error(), ErrObjectNotExist)) {
      // Built anew to name the path, with ErrObjectNotExist as cause so that errors::Is still
      // matches.
      return Fail(Error(fmt::format("storage: object not found: {}", path), {ErrObjectNotExist}));
    }
    return Fail(errors::Wrap("storage: read failed: {}", info.error()));
  }
  return info;
}

Error DiskStore::Delete(const Context&, std::string_view path) {
  if (!IsSafeObjectPath(path)) return InvalidPath(path);
  if (!FitsFileNames(path)) return Error();  // such a name is never stored
  if (Error err = RemoveObjectFile(objects_dir_, path)) return errors::Wrap("storage: delete failed: {}", err);
  return Error();
}

Result<std::string> DiskStore::GetURL(const Context&, std::string_view path) {
  Result<ObjectFileInfo> info = StatFile(path);
  if (!info) return Fail(info.error());
  return ObjectURL(path);
}

Result<ObjectInfo> DiskStore::Stat(const Context&, std::string_view path) {
  Result<ObjectFileInfo> info = StatFile(path);
  if (!info) return Fail(info.error());
  return ObjectInfo{.content_type = std::move(info->content_type), .size = info->size};
}

// The prefix is compared as plain text, not by folder: "media/u1" also matches "media/u10/a.png",
// while "media/u1/" does not.
Result<std::vector<MediaObject>> DiskStore::List(const Context&, std::string_view prefix) {
  std::vector<MediaObject> out;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(objects_dir_, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    // The path relative to the objects folder is the object's path: "/srv/objects/media/a.png"
    // below "/srv/objects" gives "media/a.png".
    std::string path = it->path().lexically_relative(objects_dir_).generic_string();
    if (!path.starts_with(prefix)) continue;
    Result<ObjectFileInfo> info = StatObjectFile(objects_dir_, path);
    if (!info) continue;  // removed meanwhile, or not an object file
    out.push_back(MediaObject{.path = path,
                              .url = ObjectURL(path),
                              .content_type = std::move(info->content_type),
                              .size = info->size,
                              .created_at = info->modified});
  }
  // An error while walking ends the loop and fails the whole listing, so a partial list is not
  // returned as complete.
  if (ec) return Fail(errors::New(fmt::format("storage: list failed: {}", ec.message())));
  // Directory iteration has no defined order.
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
  // Checked before signing, so no URL is handed out for a path that Write would refuse.
  if (!Holds(path)) return Fail(InvalidPath(path));
  return front_.Presign(ObjectURL(path), path, content_type);
}

// Looser than Holds on purpose of the answer: an overlong name is valid here and then becomes a
// missing object in ReadObject.
bool DiskStore::ValidPath(std::string_view path) const { return IsSafeObjectPath(path); }

Result<ServedObject> DiskStore::ReadObject(std::string_view path) const {
  // Only the length of the names is tested here; the path must already have passed ValidPath.
  if (!FitsFileNames(path)) return Fail(ErrObjectNotExist);
  Result<ObjectFile> file = ReadObjectFile(objects_dir_, path);
  if (!file) return Fail(file.error());
  return ServedObject{.data = std::move(file->data), .content_type = std::move(file->content_type)};
}

Error DiskStore::WriteObject(std::string_view path, std::string data, std::string_view content_type) {
  return Write(path, data, content_type);
}

}  // namespace korvane::storage

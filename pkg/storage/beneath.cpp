#include "pkg/storage/beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "pkg/storage/errors.h"

namespace korvane::storage {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;

// Errors that mean "nothing openable is there": missing, a link (ELOOP under
// O_NOFOLLOW), a file where a folder was expected, or a name too long to
// exist.
bool NotThere(int err) { return err == ENOENT || err == ELOOP || err == ENOTDIR || err == ENAMETOOLONG; }

Error SystemError(std::string_view what, std::string_view name, int err) {
  Error cause = errors::New(fmt::format("{} {:?}: {}", what, name, std::strerror(err)));
  return NotThere(err) ? Error(cause.message(), {cause, ErrObjectNotExist}) : cause;
}

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

SplitPath SplitObjectPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {.dir = {}, .leaf = path};
  return {.dir = path.substr(0, slash), .leaf = path.substr(slash + 1)};
}

Result<FileHandle> OpenFolderBeneath(const std::string& root, std::string_view dir, bool create) {
  FileHandle current(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (current.get() < 0) return Fail(SystemError("open folder", root, errno));
  while (!dir.empty()) {
    const size_t slash = dir.find('/');
    const std::string segment(dir.substr(0, slash));
    dir = slash == std::string_view::npos ? std::string_view() : dir.substr(slash + 1);
    int fd = ::openat(current.get(), segment.c_str(), kFolderFlags);
    if (fd < 0 && errno == ENOENT && create) {
      // Another writer may make the same folder at the same moment.
      if (::mkdirat(current.get(), segment.c_str(), 0755) != 0 && errno != EEXIST) {
        return Fail(SystemError("make folder", segment, errno));
      }
      fd = ::openat(current.get(), segment.c_str(), kFolderFlags);
    }
    if (fd < 0) return Fail(SystemError("open folder", segment, errno));
    current = FileHandle(fd);
  }
  return current;
}

Result<FileHandle> OpenFileBeneath(const std::string& root, std::string_view path) {
  const SplitPath split = SplitObjectPath(path);
  Result<FileHandle> folder = OpenFolderBeneath(root, split.dir, /*create=*/false);
  if (!folder) return Fail(folder.error());
  const std::string leaf(split.leaf);
  // O_NONBLOCK: a FIFO planted in the folder must not stall the open.
  FileHandle file(::openat(folder->get(), leaf.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (file.get() < 0) {
    if (errno == EISDIR) return Fail(ErrObjectNotExist);
    return Fail(SystemError("open", leaf, errno));
  }
  return file;
}

}  // namespace korvane::storage

// Opening files below a store's folder without following symbolic links.
//
// A disk store's object paths are relative paths below its objects folder.
// Resolving them as one string would follow any symbolic link planted inside
// the folder (a linked sub-folder leads anywhere on the machine), so every
// component is opened on its own, relative to the folder opened before it,
// with O_NOFOLLOW: a link anywhere on the way fails the open (ELOOP) instead
// of being followed. The folder given as the root itself is the operator's
// and is opened normally.
#pragma once

#include <string>
#include <string_view>

#include "pkg/errors/error.h"

namespace korvane::storage {

// An owned file descriptor, closed when dropped.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(other.Release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  int get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// The last "/"-separated segment of a relative object path, and the folder
// part before it ("" when the path has one segment).
struct SplitPath {
  std::string_view dir;
  std::string_view leaf;
};
SplitPath SplitObjectPath(std::string_view path);

// Opens the folder `dir` (segments joined by "/", "" for the root itself)
// below `root`, one segment at a time without following links. With `create`,
// missing folders are made (mode 0755). A missing folder, a file or a link on
// the way wraps ErrObjectNotExist when not creating; any failure is an error
// naming the system's reason.
Result<FileHandle> OpenFolderBeneath(const std::string& root, std::string_view dir, bool create);

// Opens the regular file `path` below `root` for reading without following
// links. ErrObjectNotExist when nothing, a folder or a link is there.
Result<FileHandle> OpenFileBeneath(const std::string& root, std::string_view path);

}  // namespace korvane::storage

/*
 * Keeps each object in one regular file: a head line with the content type, then the unchanged
 * bytes. A write fills a temporary file in the scratch directory and renames it into place, so a
 * reader finds the old object or the new one, not a half-written mix. Reads open the file once and
 * take size, time and bytes from that descriptor. A missing object is ErrObjectNotExist to readers
 * but success to a remove.
 */
#include "pkg/storage/object_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "pkg/storage/beneath.h"
#include "pkg/storage/errors.h"

namespace korvane::storage {

namespace {

constexpr std::string_view kHeadPrefix = "korvane-object ";
// A head longer than this is not one of ours.
constexpr size_t kMaxHeadBytes = 1024;

Error SystemError(std::string_view what, int err) {
  return errors::New(fmt::format("{}: {}", what, std::strerror(err)));
}

Error WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // write may take only part of the data, so the loop goes on with the rest; a call interrupted
    // by a signal is repeated.
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError("write", errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

Time FileTime(const struct stat& st) {
  // Seconds and nanoseconds are added first and then cut to the precision of Time.
  return Time(std::chrono::duration_cast<Time::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                         std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// An open regular file.
struct OpenFile {
  FileHandle handle;
  // Borrowed from handle, and usable only as long as handle is open.
  int fd = -1;
  struct stat st {};
};

Error Open(const std::string& root, std::string_view path, OpenFile& file) {
  Result<FileHandle> handle = OpenFileBeneath(root, path);
  if (!handle) return errors::Is(handle.error(), ErrObjectNotExist) ? ErrObjectNotExist : handle.error();
  file.handle = std::move(*handle);
  file.fd = file.handle.get();
  // Asks the open descriptor and not the path, so the check and the later reads concern the same
  // file even if a rename replaces it meanwhile.
  if (::fstat(file.fd, &file.st) != 0) return SystemError("stat", errno);
  // A directory or other special file is no object, so it is reported as missing.
  if (!S_ISREG(file.st.st_mode)) return ErrObjectNotExist;
  return Error();
}

// Reads up to `limit` bytes from `offset` on.
Result<std::string> ReadRange(int fd, size_t offset, size_t limit) {
  std::string out(limit, '\0');
  size_t got = 0;
  while (got < limit) {
    const ssize_t n = ::pread(fd, out.data() + got, limit - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("read", errno));
    }
    // End of file before the limit is no error; the result is just shorter.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

// The content type of a head at the start of `text`, and the head's length.
Result<std::pair<std::string, size_t>> ParseHead(std::string_view text) {
  // For "korvane-object image/png\n" the prefix takes 15 characters and the type 9, so the line
  // break is at 24 and the head is 25 bytes long.
  const size_t end = text.find('\n');
  if (!text.starts_with(kHeadPrefix) || end == std::string_view::npos) {
    return Fail(errors::New("not an object file"));
  }
  return std::pair{std::string(text.substr(kHeadPrefix.size(), end - kHeadPrefix.size())), end + 1};
}

Result<ObjectFileInfo> ReadHead(const OpenFile& file) {
  Result<std::string> text = ReadRange(file.fd, 0, kMaxHeadBytes);
  if (!text) return Fail(text.error());
  Result<std::pair<std::string, size_t>> head = ParseHead(*text);
  if (!head) return Fail(head.error());
  return ObjectFileInfo{.content_type = std::move(head->first),
                        .size = static_cast<int64_t>(file.st.st_size) - static_cast<int64_t>(head->second),
                        .modified = FileTime(file.st)};
}

}  // namespace

Error WriteObjectFile(const std::string& scratch_dir, const std::string& root, std::string_view path,
                      std::string_view content_type, std::string_view data, Time modified) {
  // A content type with a line break would end the head early.
  if (content_type.find_first_of("\r\n") != std::string_view::npos) {
    return errors::New("content type holds a line break");
  }
  const SplitPath split = SplitObjectPath(path);
  // Opened before the temporary file is made, and held until the rename, which then needs no
  // second walk along the path. With create set, new folders remain even if a later step fails.
  Result<FileHandle> folder = OpenFolderBeneath(root, split.dir, /*create=*/true);
  if (!folder) return folder.error();
  const std::string leaf(split.leaf);

  std::string temp = scratch_dir + "/upload-XXXXXX";
  // mkostemp writes the chosen name over the X's in temp, which the rename and the unlink below
  // use. The scratch directory must be on the same file system as root, or the rename fails.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return SystemError("create temporary file", errno);
  Error err = WriteAll(fd, fmt::format("{}{}\n", kHeadPrefix, content_type));
  if (!err) err = WriteAll(fd, data);
  if (!err) {
    const auto since_epoch = modified.time_since_epoch();
    // Rounds down so that the nanoseconds are not negative: half a second before the epoch becomes
    // -1 s and 500000000 ns. The access time is left alone.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const struct timespec times[2] = {
        {.tv_sec = 0, .tv_nsec = UTIME_OMIT},
        {.tv_sec = seconds.count(),
         .tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count()}};
    // Comes after the writes, as each of them would set the modification time anew.
    if (::futimens(fd, times) != 0) err = SystemError("set time", errno);
  }
  // mkostemp creates the file readable by its owner only.
  if (!err && ::fchmod(fd, 0644) != 0) err = SystemError("chmod", errno);
  // Before the rename, so that after a crash the name does not lead to bytes that never reached
  // the disk.
  if (!err && ::fsync(fd) != 0) err = SystemError("sync", errno);
  // Closes in every case, but reports its own failure only if no earlier step failed.
  if (::close(fd) != 0 && !err) err = SystemError("close", errno);
  // The rename replaces whatever has the name, a link included, and never
  // writes through one.
  if (!err && ::renameat(AT_FDCWD, temp.c_str(), folder->get(), leaf.c_str()) != 0) err = SystemError("rename", errno);
  // After a successful rename the temporary name is gone, so only a failure has something to clean
  // up.
  if (err) ::unlink(temp.c_str());
  return err;
}

Result<ObjectFile> ReadObjectFile(const std::string& root, std::string_view path) {
  OpenFile file;
  if (Error err = Open(root, path, file)) return Fail(err);
  Result<ObjectFileInfo> info = ReadHead(file);
  if (!info) return Fail(info.error());
  const size_t size = static_cast<size_t>(info->size);
  // File size less data size is the head's length: of 32 bytes with 7 of data, reading starts at
  // 25.
  Result<std::string> data = ReadRange(file.fd, static_cast<size_t>(file.st.st_size) - size, size);
  if (!data) return Fail(data.error());
  return ObjectFile{.content_type = std::move(info->content_type),
                    .data = std::make_shared<const std::string>(std::move(*data)),
                    .modified = FileTime(file.st)};
}

Result<ObjectFileInfo> StatObjectFile(const std::string& root, std::string_view path) {
  OpenFile file;
  if (Error err = Open(root, path, file)) return Fail(err);
  return ReadHead(file);
}

Error RemoveObjectFile(const std::string& root, std::string_view path) {
  const SplitPath split = SplitObjectPath(path);
  Result<FileHandle> folder = OpenFolderBeneath(root, split.dir, /*create=*/false);
  if (!folder) return errors::Is(folder.error(), ErrObjectNotExist) ? Error() : folder.error();
  const std::string leaf(split.leaf);
  // No such name, or a directory under it, both mean that there is no object to remove, which
  // matches what Open reports.
  if (::unlinkat(folder->get(), leaf.c_str(), 0) != 0 && errno != ENOENT && errno != EISDIR) {
    return SystemError("remove", errno);
  }
  return Error();
}

}  // namespace korvane::storage

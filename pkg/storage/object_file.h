// ObjectFile: how the disk store keeps one object in one file.
//
// The file holds a one-line head, "korvane-object <content type>\n", and then
// the object's bytes unchanged, so the bytes and their content type are
// replaced together by one rename. A file is written whole under a temporary
// name in the store's scratch folder and then renamed over its final name, so
// a reader sees the old object or the new one, never a part.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"
#include "pkg/storage/store.h"

namespace korvane::storage {

struct ObjectFile {
  std::string content_type;
  std::shared_ptr<const std::string> data;  // the object's bytes
  Time modified{};
};

// What List needs without reading the bytes.
struct ObjectFileInfo {
  std::string content_type;
  int64_t size = 0;  // of the object's bytes, head excluded
  Time modified{};
};

// Files are named by a root folder and an object path below it, and reached
// without following symbolic links (see beneath.h).

// Writes the object to `path` below `root`: a temporary file in scratch_dir
// (same file system) holding head and bytes, flushed to disk, its
// modification time set to `modified`, then renamed. Missing parent folders
// are made.
Error WriteObjectFile(const std::string& scratch_dir, const std::string& root, std::string_view path,
                      std::string_view content_type, std::string_view data, Time modified);

// Reads a whole object file. ErrObjectNotExist when there is no regular file
// at the path (a folder, a symbolic link on the way or nothing).
Result<ObjectFile> ReadObjectFile(const std::string& root, std::string_view path);

// Reads only the head and the sizes.
Result<ObjectFileInfo> StatObjectFile(const std::string& root, std::string_view path);

// Removes the object file; a missing one is no error.
Error RemoveObjectFile(const std::string& root, std::string_view path);

}  // namespace korvane::storage

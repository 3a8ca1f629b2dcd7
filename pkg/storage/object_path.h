// Which object paths a store that keeps its objects as files accepts.
//
// An object path names a file below the store's folder, so it must never
// name anything else: no absolute path, no "." or ".." segment, no empty
// segment (which "a//b" and a trailing "/" would make), no NUL byte, and at
// most kMaxObjectPathBytes bytes. Everything else (blanks, non-ASCII, "%")
// is a plain character of a file name.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvane::storage {

inline constexpr size_t kMaxObjectPathBytes = 1024;
// The longest file name a file system holds (NAME_MAX).
inline constexpr size_t kMaxPathSegmentBytes = 255;

bool IsSafeObjectPath(std::string_view path);

// True when every segment of the path is short enough to be a file name: a
// store of files can hold the object. A longer segment can never name a
// stored object.
bool FitsFileNames(std::string_view path);

}  // namespace korvane::storage

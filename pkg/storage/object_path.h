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

bool IsSafeObjectPath(std::string_view path);

}  // namespace korvane::storage

/*
 * Checks object paths segment by segment in one pass, without allocating; neither check calls the
 * other, so a path can pass the first and still fail the second.
 */
#include "pkg/storage/object_path.h"

namespace korvane::storage {

bool IsSafeObjectPath(std::string_view path) {
  if (path.empty() || path.size() > kMaxObjectPathBytes) return false;
  if (path.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    // A leading, doubled or trailing "/" shows up as an empty segment: "a/" leaves start at 2, and
    // substr(2) is empty.
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool FitsFileNames(std::string_view path) {
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end - start > kMaxPathSegmentBytes) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace korvane::storage

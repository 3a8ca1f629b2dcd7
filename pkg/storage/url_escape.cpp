/*
 * Both functions delegate to strings::PercentEncode and differ only in whether a slash stays
 * unescaped.
 */
#include "pkg/storage/url_escape.h"

#include "pkg/strings/strings.h"

namespace korvane::storage {

std::string EscapePath(std::string_view path) { return strings::PercentEncode(path, "/"); }

std::string EscapeQueryComponent(std::string_view text) { return strings::PercentEncode(text); }

}  // namespace korvane::storage

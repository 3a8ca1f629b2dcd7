// Percent-encoding of object names and query values for the URLs the stores
// hand out (RFC 3986: only unreserved characters stay as they are).
#pragma once

#include <string>
#include <string_view>

namespace korvane::storage {

// Encodes every byte except A-Z a-z 0-9 - . _ ~ and "/", so an object path
// keeps its slashes: "a b/c&d" -> "a%20b/c%26d".
std::string EscapePath(std::string_view path);

// Encodes every byte except A-Z a-z 0-9 - . _ ~ (a blank becomes %20).
std::string EscapeQueryComponent(std::string_view text);

}  // namespace korvane::storage

// Format checks on client text used by the validation rules. None of them
// uses a regular expression; each runs in time linear in the input.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvane::httpvalidation {

// The number of Unicode code points in UTF-8 text; each byte of an invalid
// sequence counts as one.
size_t CountCodePoints(std::string_view text);

// An e-mail address "local@domain": at most 254 bytes of valid UTF-8; a local
// part of 1 to 64 bytes of letters, digits and !#$%&'*+/=?^_`{|}~- in
// dot-separated runs; a domain of 1 to 253 bytes with at least two labels of
// 1 to 63 letters, digits and inner hyphens. Letters include non-ASCII ones.
// No quoted local parts, address literals, blanks or comments.
bool IsEmail(std::string_view text);

// An absolute URL: a scheme ("https:"), then an authority with a non-empty
// host ("//host[:port]..."), an opaque part ("mailto:a@b"), or a fragment.
// "file:/path" also counts. No blanks or control characters anywhere.
bool IsUrl(std::string_view text);

// A UUID in one of the forms xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx,
// urn:uuid:xxxxxxxx-... (prefix in any letter case), {xxxxxxxx-...} or 32 bare
// hexadecimal digits. Digits in either letter case; version and variant are
// not checked.
bool IsUuid(std::string_view text);

}  // namespace korvane::httpvalidation

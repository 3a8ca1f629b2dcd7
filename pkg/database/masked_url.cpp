/*
 * Hides the password of a URL by rebuilding it around the user name, after refusing text with a
 * malformed scheme, blanks or control characters.
 */
#include "pkg/database/masked_url.h"

namespace korvane::database {

std::string MaskURL(std::string_view url) {
  const std::string invalid = "[invalid-url]";
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return invalid;
  for (char c : url.substr(0, scheme_end)) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '.';
    if (!ok) return invalid;
  }
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ') return invalid;
  }
  size_t authority_start = scheme_end + 3;
  size_t authority_end = url.find_first_of("/?#", authority_start);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  std::string_view authority = url.substr(authority_start, authority_end - authority_start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string_view userinfo = authority.substr(0, at);
  std::string_view user = userinfo.substr(0, userinfo.find(':'));
  std::string out(url.substr(0, authority_start));
  out += user;
  out += ":****";
  out += url.substr(authority_start + at);
  return out;
}

}  // namespace korvane::database

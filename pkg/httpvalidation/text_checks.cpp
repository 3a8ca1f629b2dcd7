/*
 * Judges text as an e-mail address, a URL or a UUID, and counts code points, by scanning views
 * without copying. Each public check cuts the text at its separators and hands the pieces to small
 * helpers that accept one part each. Lengths are tested before characters are indexed, and several
 * helpers rely on what their caller has already ruled out.
 */
#include "pkg/httpvalidation/text_checks.h"

#include "pkg/strings/strings.h"
#include "pkg/utf8/utf8.h"

namespace korvane::httpvalidation {
namespace {

bool IsValidUtf8(std::string_view s) {
  while (!s.empty()) {
    size_t n = utf8::SequenceLength(s);
    // Zero marks an invalid sequence; going on would remove nothing and loop forever.
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

bool IsAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
// The cast matters where char is signed: byte 0xC3 would be negative and never reach 0x80.
bool IsNonAscii(char c) { return static_cast<unsigned char>(c) >= 0x80; }
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsAtomChar(char c) {
  static constexpr std::string_view kSpecials = "!#$%&'*+/=?^_`{|}~-";
  // Non-ASCII bytes pass one by one here, which relies on IsEmail having checked the whole text as
  // UTF-8 first.
  return IsAsciiAlnum(c) || IsNonAscii(c) || kSpecials.find(c) != std::string_view::npos;
}

bool IsLocalPart(std::string_view local) {
  if (local.empty() || local.size() > 64 || local.front() == '.' || local.back() == '.') return false;
  for (size_t i = 0; i < local.size(); ++i) {
    if (local[i] == '.') {
      // Index i - 1 exists because a leading dot was refused above.
      if (local[i - 1] == '.') return false;
    } else if (!IsAtomChar(local[i])) {
      return false;
    }
  }
  return true;
}

bool IsDomainLabel(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    if (!IsAsciiAlnum(c) && !IsNonAscii(c) && c != '-') return false;
  }
  return true;
}

bool IsDomain(std::string_view domain) {
  if (domain.empty() || domain.size() > 253) return false;
  size_t labels = 0;
  while (true) {
    size_t dot = domain.find('.');
    // Empty labels fail here, so "a..b" and a domain with a trailing dot are both refused.
    if (!IsDomainLabel(domain.substr(0, dot))) return false;
    ++labels;
    if (dot == std::string_view::npos) break;
    domain.remove_prefix(dot + 1);
  }
  return labels >= 2;
}

bool IsSchemeChar(char c) { return IsAsciiAlnum(c) || c == '+' || c == '-' || c == '.'; }

bool HasBlankOrControl(std::string_view s) {
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return true;
  }
  return false;
}

// Empty text passes, which lets IsAuthority accept a host with no port as well as "host:".
bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "user:pass@host:port": true when the host is non-empty and any port is numeric.
bool IsAuthority(std::string_view authority) {
  // The last "@" ends the user part, so earlier ones may belong to it.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority, port;
  // The brackets are handled first because the colons inside them would be taken for the port
  // separator.
  if (authority.starts_with('[')) {  // IPv6 literal
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  return !host.empty() && AllDigits(port);
}

bool IsHyphenatedUuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool hyphen_position = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_position ? s[i] != '-' : !IsHex(s[i])) return false;
  }
  return true;
}

}  // namespace

size_t CountCodePoints(std::string_view text) {
  size_t count = 0;
  while (!text.empty()) {
    size_t n = utf8::SequenceLength(text);
    // An invalid byte is skipped alone, so the loop moves forward on any input.
    text.remove_prefix(n == 0 ? 1 : n);
    ++count;
  }
  return count;
}

bool IsEmail(std::string_view text) {
  if (text.size() > 254 || !IsValidUtf8(text)) return false;
  size_t at = text.find('@');
  if (at == std::string_view::npos || text.find('@', at + 1) != std::string_view::npos) return false;
  return IsLocalPart(text.substr(0, at)) && IsDomain(text.substr(at + 1));
}

bool IsUrl(std::string_view text) {
  if (text.empty() || HasBlankOrControl(text)) return false;
  size_t colon = text.find(':');
  // Refusing a colon at position 0 also guarantees that scheme[0] exists below.
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view scheme = text.substr(0, colon);
  if (!((scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z'))) return false;
  for (char c : scheme) {
    if (!IsSchemeChar(c)) return false;
  }

  std::string_view rest = text.substr(colon + 1);
  std::string_view fragment;
  // The fragment is cut off first, so a "/" or "?" inside it cannot affect the authority.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (strings::EqualFold(scheme, "file") && rest.starts_with('/')) return true;
  if (rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    // The authority ends at the first "/" or "?": "//host:80/a?b" gives "host:80".
    authority = authority.substr(0, authority.find_first_of("/?"));
    return IsAuthority(authority) || (authority.empty() && !fragment.empty());
  }
  // "mailto:a@b" passes as opaque, while "https:/path" passes only with a non-empty fragment.
  bool opaque = !rest.empty() && !rest.starts_with('/');
  return opaque || !fragment.empty();
}

bool IsUuid(std::string_view text) {
  // The length alone picks the form: 45 has the nine-character "urn:uuid:" prefix, 38 has braces,
  // and 32 has digits only. Each substr below therefore stays within the text.
  switch (text.size()) {
    case 36:
      return IsHyphenatedUuid(text);
    case 36 + 9:
      return strings::EqualFold(text.substr(0, 9), "urn:uuid:") && IsHyphenatedUuid(text.substr(9));
    case 36 + 2:
      return text.front() == '{' && text.back() == '}' && IsHyphenatedUuid(text.substr(1, 36));
    case 32:
      for (char c : text) {
        if (!IsHex(c)) return false;
      }
      return true;
    default:
      return false;
  }
}

}  // namespace korvane::httpvalidation

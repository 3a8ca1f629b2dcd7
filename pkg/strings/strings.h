// ASCII case and blank handling and percent-encoding, shared by the HTTP
// server and client, the stores, the e-mail templates and the providers.
// Every function works on bytes: letters beyond ASCII are left as they are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane::strings {

// The blanks HTTP allows around header values and list items.
inline constexpr std::string_view kBlanks = " \t";
// Every ASCII white-space character.
inline constexpr std::string_view kSpaces = " \t\n\r\v\f";

inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

// Equal but for the case of ASCII letters.
inline bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// text without the characters of `cut` at either end.
inline std::string_view Trim(std::string_view text, std::string_view cut = kBlanks) {
  const size_t start = text.find_first_not_of(cut);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(cut) - start + 1);
}

// A-Z a-z 0-9 - . _ ~: the characters a URL carries as they are (RFC 3986).
inline bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Encodes every byte but the unreserved ones and those in `keep` as %XX
// (upper-case hex): PercentEncode("a b/c", "/") is "a%20b/c".
inline std::string PercentEncode(std::string_view text, std::string_view keep = {}) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c) || keep.find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace korvane::strings

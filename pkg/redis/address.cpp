#include "pkg/redis/address.h"

#include <charconv>

namespace korvane::redis {

namespace {

bool ParseInt(std::string_view text, int& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must be consumed, so "63x" fails, as does a number too large for int.
  return ec == std::errc() && end == text.data() + text.size();
}

// Percent-decoding of the user information.
std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    int value = 0;
    if (text[i] == '%' && i + 2 < text.size() &&
        std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr == text.data() + i + 3) {
      out += static_cast<char>(value);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

Result<Address> ParseURL(std::string_view url) {
  constexpr std::string_view kScheme = "redis://";
  if (url.starts_with("rediss://")) return Fail(errors::New("redis URL: TLS (rediss://) is not supported"));
  if (!url.starts_with(kScheme)) return Fail(errors::New("redis URL: scheme must be redis://"));
  std::string_view rest = url.substr(kScheme.size());
  if (size_t q = rest.find_first_of("?#"); q != std::string_view::npos) rest = rest.substr(0, q);
  // The first slash ends the authority, so a slash in the password has to be written as %2F.
  std::string_view authority = rest.substr(0, rest.find('/'));
  std::string_view path = rest.substr(authority.size());

  Address address;
  // The last '@' ends the user information and its first colon ends the username, so "u:a@b:c@h"
  // gives password "a@b:c" and host "h".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    size_t colon = userinfo.find(':');
    address.username = Unescape(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) address.password = Unescape(userinfo.substr(colon + 1));
  }
  std::string_view host = authority;
  // An IPv6 address contains colons itself, so its brackets must be handled before the search for
  // a port colon.
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return Fail(errors::New("redis URL: bad host"));
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':' || !ParseInt(after.substr(1), address.port)) return Fail(errors::New("redis URL: bad port"));
    }
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    if (!ParseInt(authority.substr(colon + 1), address.port)) return Fail(errors::New("redis URL: bad port"));
  }
  if (address.port <= 0 || address.port > 65535) return Fail(errors::New("redis URL: bad port"));
  if (!host.empty()) address.host = std::string(host);
  // A lone "/" names no database and keeps the default.
  if (path.size() > 1) {
    if (!ParseInt(path.substr(1), address.db) || address.db < 0) {
      return Fail(errors::New("redis URL: bad database number"));
    }
  }
  return address;
}

}  // namespace korvane::redis

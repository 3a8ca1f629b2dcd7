// The parts of an absolute http or https URL that decide where it goes.
//
// Internal to pkg/httpclient.
#pragma once

#include <optional>
#include <string>

namespace korvane::httpclient::internal {

struct URLParts {
  std::string scheme;  // "http" or "https"
  std::string host;    // as written, lower-cased
  std::string port;    // the scheme's default when the URL names none
  std::string path;    // with dot segments resolved; "/" at least

  // Same scheme, host and port.
  bool SameOrigin(const URLParts& other) const {
    return scheme == other.scheme && host == other.host && port == other.port;
  }
};

// nullopt when the URL is not an absolute http or https URL.
std::optional<URLParts> ParseURL(const std::string& url);

}  // namespace korvane::httpclient::internal

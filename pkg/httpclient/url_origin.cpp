/*
 * Splits an absolute http or https URL into the parts that SameOrigin compares as plain strings,
 * leaving the parsing to libcurl.
 */
#include "pkg/httpclient/url_origin.h"

#include <curl/curl.h>

#include <memory>

#include "pkg/strings/strings.h"

namespace korvane::httpclient::internal {

std::optional<URLParts> ParseURL(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // libcurl allocates each part's text, so it is copied into out and then released with curl_free.
  const auto part = [&](CURLUPart which, unsigned flags, std::string& out) {
    char* text = nullptr;
    if (curl_url_get(handle.get(), which, &text, flags) != CURLUE_OK) return false;
    out = text;
    curl_free(text);
    return true;
  };
  URLParts parts;
  // CURLU_DEFAULT_PORT makes an https URL without a port yield "443", the same as one that spells
  // it out.
  if (!part(CURLUPART_SCHEME, 0, parts.scheme) || !part(CURLUPART_HOST, 0, parts.host) ||
      !part(CURLUPART_PORT, CURLU_DEFAULT_PORT, parts.port) || !part(CURLUPART_PATH, 0, parts.path)) {
    return std::nullopt;
  }
  if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;
  parts.host = strings::Lower(parts.host);
  if (parts.path.empty()) parts.path = "/";
  return parts;
}

}  // namespace korvane::httpclient::internal

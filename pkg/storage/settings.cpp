/*
 * Turns raw setting strings into storage options, with an empty string meaning that the default
 * stays.
 */
#include "pkg/storage/settings.h"

namespace korvane::storage {

std::string MemoryBaseURL(std::string_view configured) {
  // Every trailing slash goes, not just one: "x//" becomes "x".
  std::string url(configured.empty() ? kDefaultMemoryBaseURL : configured);
  while (url.ends_with('/')) url.pop_back();
  return url;
}

GCSOptions GCSOptionsFor(std::string_view endpoint, std::string_view metadata_host) {
  GCSOptions options;
  options.endpoint = std::string(endpoint);
  if (!metadata_host.empty()) options.auth.metadata_url = "http://" + std::string(metadata_host);
  return options;
}

}  // namespace korvane::storage

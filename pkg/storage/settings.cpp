#include "pkg/storage/settings.h"

#include <cstdlib>

namespace korvane::storage {

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

std::string MemoryBaseURLFromEnv() {
  std::string url = Env("STORAGE_BASE_URL");
  if (url.empty()) url = kDefaultMemoryBaseURL;
  while (url.ends_with('/')) url.pop_back();
  return url;
}

GCSOptions GCSOptionsFromEnv() {
  GCSOptions options;
  options.endpoint = Env("GCS_ENDPOINT");
  if (std::string metadata_host = Env("GCE_METADATA_HOST"); !metadata_host.empty()) {
    options.auth.metadata_url = "http://" + metadata_host;
  }
  return options;
}

}  // namespace korvane::storage

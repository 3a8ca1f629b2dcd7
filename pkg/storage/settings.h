// The storage settings, from the values main read at start-up.
#pragma once

#include <string>
#include <string_view>

#include "pkg/storage/gcs_store.h"

namespace korvane::storage {

// The in-memory store's URL prefix when STORAGE_BASE_URL is not set: the
// service's default port on the loopback host, whatever port it listens on.
inline constexpr std::string_view kDefaultMemoryBaseURL = "http://localhost:8001/storage";

// The configured STORAGE_BASE_URL (for a service on another port, behind a
// proxy, or under test), else kDefaultMemoryBaseURL; trailing "/" trimmed.
std::string MemoryBaseURL(std::string_view configured);

// Bucket options from GCS_ENDPOINT (the JSON API, token exchange and signed
// URLs go there; "" for Google's) and GCE_METADATA_HOST (host[:port] of the
// metadata server; "" for the standard one).
GCSOptions GCSOptionsFor(std::string_view endpoint, std::string_view metadata_host);

}  // namespace korvane::storage

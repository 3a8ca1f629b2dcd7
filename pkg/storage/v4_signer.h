// SignURL: Cloud Storage V4 signed URLs in path style
// ("<endpoint>/<bucket>/<object>?X-Goog-Algorithm=GOOG4-RSA-SHA256&..."),
// signed by a service account through a BlobSigner.
//
// The canonical request covers the method, the escaped path, the sorted query
// (the X-Goog-* parameters and any extra ones), the host and the extra signed
// headers; the payload is "UNSIGNED-PAYLOAD" unless an x-goog-content-sha256
// header is signed.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/storage/blob_signer.h"
#include "pkg/storage/store.h"

namespace korvane::storage {

// Google's endpoint for signed URLs.
inline constexpr std::string_view kDefaultStorageEndpoint = "https://storage.googleapis.com";
// The longest validity Cloud Storage accepts for a V4 signature.
inline constexpr std::chrono::seconds kMaxSignedURLValidity{7 * 24 * 3600};

struct SignedURLRequest {
  std::string method;  // "GET", "PUT", ...
  std::string bucket;
  std::string object;  // empty: the bucket itself
  std::chrono::seconds expires{0};  // validity from `now`, 1 s to 7 days
  Time now;                         // the signing time (X-Goog-Date)
  // Headers the request must carry, signed besides "host" (names in any case).
  std::vector<std::pair<std::string, std::string>> headers;
  // Further query parameters, signed.
  std::vector<std::pair<std::string, std::string>> query;
};

// Signs for endpoint "scheme://host[:port]" (kDefaultStorageEndpoint in
// production). The URL keeps the endpoint's port; the signed host header is
// the host name alone.
Result<std::string> SignURL(const Context& ctx, BlobSigner& signer, std::string_view endpoint,
                            const SignedURLRequest& request);

}  // namespace korvane::storage

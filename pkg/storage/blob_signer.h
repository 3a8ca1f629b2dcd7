// BlobSigner: makes the RSA-SHA256 signatures of signed URLs on behalf of a
// service account, either with its private key or through a remote service.
#pragma once

#include <string>
#include <string_view>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"

namespace korvane::storage {

class BlobSigner {
 public:
  virtual ~BlobSigner() = default;
  // The service account's e-mail address, which names the signing key.
  virtual Result<std::string> Email(const Context& ctx) = 0;
  // The raw RSASSA-PKCS1-v1_5 SHA-256 signature of blob.
  virtual Result<std::string> Sign(const Context& ctx, std::string_view blob) = 0;
};

}  // namespace korvane::storage

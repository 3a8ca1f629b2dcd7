// An HMAC key prepared once for one digest, so that each signature costs only
// the hashing: no algorithm lookup and no key set-up per call. Token checks on
// every request use it. Sign is safe to call from many threads at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"

typedef struct evp_mac_ctx_st EVP_MAC_CTX;

namespace korvane::auth {

class HMACKey {
 public:
  // `digest` is an OpenSSL digest name: "SHA256", "SHA384", "SHA512".
  static Result<HMACKey> New(std::string_view digest, std::string_view key);

  Result<std::string> Sign(std::string_view data) const;

 private:
  explicit HMACKey(std::shared_ptr<EVP_MAC_CTX> prepared) : prepared_(std::move(prepared)) {}

  // Keyed and never updated; each signature works on a copy.
  std::shared_ptr<EVP_MAC_CTX> prepared_;
};

}  // namespace korvane::auth

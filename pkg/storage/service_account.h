// A service-account key: signs URLs with its RSA private key and obtains
// access tokens with the JWT-bearer grant (a self-signed RS256 assertion
// exchanged at the token endpoint).
//
// Internal to pkg/storage.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>
#include <openssl/types.h>

#include "pkg/storage/blob_signer.h"
#include "pkg/storage/credentials.h"

namespace korvane::storage::internal {

// The OAuth scope the store's tokens ask for.
inline constexpr std::string_view kStorageScope = "https://www.googleapis.com/auth/devstorage.read_write";
inline constexpr std::string_view kGoogleTokenURL = "https://oauth2.googleapis.com/token";

class PrivateKey {
 public:
  // Reads an RSA private key in PEM form (PKCS#8 or PKCS#1).
  static Result<std::shared_ptr<const PrivateKey>> FromPEM(std::string_view pem);
  ~PrivateKey();
  PrivateKey(const PrivateKey&) = delete;
  PrivateKey& operator=(const PrivateKey&) = delete;

  // RSASSA-PKCS1-v1_5 with SHA-256.
  Result<std::string> SignSha256(std::string_view data) const;

 private:
  explicit PrivateKey(EVP_PKEY* key) : key_(key) {}
  EVP_PKEY* key_;
};

struct ServiceAccountKey {
  std::string client_email;
  std::string private_key_id;
  std::string token_uri;  // kGoogleTokenURL when the file names none
  std::shared_ptr<const PrivateKey> private_key;
};

// The fields of a "service_account" key file.
Result<ServiceAccountKey> ParseServiceAccountKey(const nlohmann::json& file);

// Signs with the key itself.
class KeySigner final : public BlobSigner {
 public:
  explicit KeySigner(ServiceAccountKey key) : key_(std::move(key)) {}
  Result<std::string> Email(const Context& ctx) override;
  Result<std::string> Sign(const Context& ctx, std::string_view blob) override;

 private:
  ServiceAccountKey key_;
};

// Exchanges a signed assertion for an access token at token_url.
class JWTBearerTokenSource final : public TokenSource {
 public:
  JWTBearerTokenSource(ServiceAccountKey key, std::string token_url, GoogleAuthOptions options)
      : key_(std::move(key)), token_url_(std::move(token_url)), options_(std::move(options)) {}
  Result<AccessToken> Fetch(const Context& ctx) override;

  // The signed assertion for time now (seconds since the epoch), valid one hour.
  Result<std::string> Assertion(int64_t now) const;

 private:
  ServiceAccountKey key_;
  std::string token_url_;
  GoogleAuthOptions options_;
};

}  // namespace korvane::storage::internal

// Signed bearer tokens (JSON Web Tokens): issuing with HMAC-SHA256 and
// validating HS256/384/512, and RS*/ES* when a public key is configured.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>

#include "pkg/auth/hmac_key.h"
#include "pkg/auth/user.h"
#include "pkg/context/context.h"
#include "pkg/errors/error.h"

namespace korvane::auth {

// Longest token text accepted; anything longer is refused unparsed.
inline constexpr size_t kMaxTokenLength = 8192;
// How long after its expiry a token may still be refreshed.
inline constexpr std::chrono::seconds kRefreshLeeway{30 * 24 * 3600};

// The token payload: registered claims and the service's own. Empty members
// are left out of the written token. Times are seconds since the epoch.
struct JWTClaims {
  std::string issuer{};                  // "iss"
  std::string subject{};                 // "sub"
  std::vector<std::string> audience{};   // "aud"
  std::optional<int64_t> expires_at{};   // "exp"
  std::optional<int64_t> not_before{};   // "nbf"
  std::optional<int64_t> issued_at{};    // "iat"
  std::string id{};                      // "jti"
  std::string user_id{};                 // "uid"
  std::string email{};                   // "email"
  std::vector<std::string> roles{};      // "roles"
  std::vector<std::string> scopes{};     // "scopes"
  std::string session_id{};              // "sid"
  std::string name{};                    // "name", the account's display name
};

// An RSA or ECDSA public key for verifying tokens signed by another party.
class PublicKey {
 public:
  // Parses a PEM "PUBLIC KEY" (SubjectPublicKeyInfo) holding an RSA or EC key.
  static Result<PublicKey> FromPEM(std::string_view pem);
  EVP_PKEY* get() const { return key_.get(); }

 private:
  explicit PublicKey(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}
  std::shared_ptr<EVP_PKEY> key_{};
};

struct JWTConfig {
  std::string secret{};                     // HMAC key bytes
  std::optional<PublicKey> public_key{};    // for RS*/ES* tokens
  std::string issuer{};                     // empty: not checked
  std::string audience{};                   // empty: not checked
};

// One prepared key per HMAC signing method: HS256, HS384, HS512.
using HMACKeys = std::array<std::optional<HMACKey>, 3>;

// Turns a token into the caller it names.
class Validator {
 public:
  virtual ~Validator() = default;
  virtual Result<User> Validate(const Context& ctx, std::string_view token) const = 0;
  // For token refresh: also accepts a token that has expired within the
  // refresh leeway. A validator without that notion answers as Validate.
  virtual Result<User> ValidateAllowExpired(const Context& ctx, std::string_view token) const {
    return Validate(ctx, token);
  }
};

class JWTValidator final : public Validator {
 public:
  explicit JWTValidator(JWTConfig config);

  // Checks signature, expiry and not-before (no leeway), issuer and audience.
  // An expired but otherwise sound token gives ErrExpiredToken; other faults
  // wrap ErrInvalidToken (malformed, bad signature, unknown algorithm) or
  // ErrInvalidClaims (no "exp" claim, issuer, audience).
  Result<User> Validate(const Context& ctx, std::string_view token) const override;
  // As Validate with a 30-day leeway on the time claims, for token refresh.
  // Every parse failure, a token expired for longer included, wraps
  // ErrInvalidToken.
  Result<User> ValidateAllowExpired(const Context& ctx, std::string_view token) const override;

  // Both checks against a given instant.
  Result<User> ValidateAt(std::string_view token, std::chrono::system_clock::time_point now,
                          bool allow_expired) const;

 private:
  JWTConfig config_{};
  // The secret prepared for HS256, HS384 and HS512; empty without a secret.
  HMACKeys hmac_keys_{};
};

inline std::shared_ptr<JWTValidator> NewJWTValidator(JWTConfig config) {
  return std::make_shared<JWTValidator>(std::move(config));
}

// Signs a token for `user` with HMAC-SHA256 over `secret`: iss = issuer,
// sub = uid = user id, aud = [audience], iat = nbf = issue time and exp =
// issue time + lifetime (whole seconds), email, roles, scopes and sid.
Result<std::string> GenerateTokenWithSession(
    std::string_view secret, const User& user, std::chrono::seconds lifetime, std::string_view issuer,
    std::string_view audience, std::string_view session_id,
    std::chrono::system_clock::time_point issued_at = std::chrono::system_clock::now());

// Signs arbitrary claims with HMAC-SHA256.
Result<std::string> SignHS256(std::string_view secret, const JWTClaims& claims);

}  // namespace korvane::auth

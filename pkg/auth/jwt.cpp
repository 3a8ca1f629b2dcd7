/*
 * Turns a compact JSON Web Token into a User, and writes HMAC-SHA256 tokens from claims.
 * Validation goes through ValidateAt into Parse, which splits and decodes the token, reads its
 * claims, picks a row of kAlgorithms, then checks the signature and the times; ValidateAt adds the
 * checks on issuer, audience and presence of an expiry. The constructor prepares one HMAC key for
 * each leading table row, and VerifySignature finds it again by the row's position. Claims leave
 * Parse only after the signature has passed. Issuing runs from GenerateTokenWithSession through
 * SignHS256 and does not use the table.
 */
#include "pkg/auth/jwt.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "pkg/auth/base64url.h"
#include "pkg/auth/errors.h"

namespace korvane::auth {
namespace {

using json = nlohmann::json;
using TimePoint = std::chrono::system_clock::time_point;

enum class Family { HMAC, RSA, ECDSA };

// The digest is a function pointer because OpenSSL's getters cannot run at compile time, while the
// table of these rows is constexpr.
struct Algorithm {
  std::string_view name;
  Family family;
  const EVP_MD* (*digest)();
  // Bits the public key must report. ES512 pairs with the 521-bit curve, so this is not always the
  // digest size.
  int curve_bits;  // ECDSA only
};

// The complete list of accepted methods: a name without a row, such as "none" or "PS256", is
// refused in Parse. The first three rows share their index with the slots of HMACKeys, so rows of
// other families belong after them.
constexpr std::array<Algorithm, 9> kAlgorithms{{
    {"HS256", Family::HMAC, EVP_sha256, 0},
    {"HS384", Family::HMAC, EVP_sha384, 0},
    {"HS512", Family::HMAC, EVP_sha512, 0},
    {"RS256", Family::RSA, EVP_sha256, 0},
    {"RS384", Family::RSA, EVP_sha384, 0},
    {"RS512", Family::RSA, EVP_sha512, 0},
    {"ES256", Family::ECDSA, EVP_sha256, 256},
    {"ES384", Family::ECDSA, EVP_sha384, 384},
    {"ES512", Family::ECDSA, EVP_sha512, 521},
}};

// The HMAC methods lead the table, in the order of HMACKeys.
static_assert(kAlgorithms[0].family == Family::HMAC && kAlgorithms[1].family == Family::HMAC &&
              kAlgorithms[2].family == Family::HMAC && kAlgorithms[3].family != Family::HMAC);

// Matches the whole name, case included. The result points into kAlgorithms instead of at a copy,
// which VerifySignature needs to work out the row index.
const Algorithm* FindAlgorithm(std::string_view name) {
  for (const auto& alg : kAlgorithms) {
    if (alg.name == name) return &alg;
  }
  return nullptr;
}

struct DigestCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct EcdsaSigFree {
  void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};

// False covers both a signature that does not match and a failure inside OpenSSL. EVP_DigestVerify
// may also return a negative number, so its result is compared with 1 and not used as a boolean.
bool DigestVerify(const EVP_MD* md, EVP_PKEY* key, std::string_view data, const unsigned char* sig, size_t sig_len) {
  std::unique_ptr<EVP_MD_CTX, DigestCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, sig_len, reinterpret_cast<const unsigned char*>(data.data()),
                          data.size()) == 1;
}

// JWS carries ECDSA signatures as fixed-width r || s; OpenSSL wants DER.
Error VerifyECDSA(const Algorithm& alg, EVP_PKEY* key, std::string_view data, std::string_view sig) {
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return errors::New("key is of invalid type");
  if (EVP_PKEY_get_bits(key) != alg.curve_bits) return errors::New("key does not match the signing method");
  // Rounds up to whole bytes: 521 bits give (521 + 7) / 8 = 66, so an ES512 signature must have
  // 132 bytes. The exact length keeps both reads below inside the buffer.
  size_t width = static_cast<size_t>((alg.curve_bits + 7) / 8);
  if (sig.size() != 2 * width) return errors::New("ECDSA verification error");
  std::unique_ptr<ECDSA_SIG, EcdsaSigFree> ecdsa(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(sig.data()), static_cast<int>(width), nullptr);
  BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(sig.data() + width), static_cast<int>(width), nullptr);
  // ECDSA_SIG_set0 takes over r and s only when it succeeds. On this path they still belong to
  // this function; BN_free accepts null, so one failed allocation needs no case of its own.
  if (!ecdsa || r == nullptr || s == nullptr || ECDSA_SIG_set0(ecdsa.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return errors::New("ECDSA verification error");
  }
  // Null on entry makes OpenSSL allocate the buffer, which is then released with OPENSSL_free.
  unsigned char* der = nullptr;
  int der_len = i2d_ECDSA_SIG(ecdsa.get(), &der);
  if (der_len <= 0) return errors::New("ECDSA verification error");
  bool ok = DigestVerify(alg.digest(), key, data, der, static_cast<size_t>(der_len));
  OPENSSL_free(der);
  return ok ? Error() : errors::New("ECDSA verification error");
}

// Needs a reference to an element of kAlgorithms itself, since the HMAC branch computes an index
// from its address. The other branches dereference config.public_key, so the caller must first
// make sure it is set, as Parse does.
Error VerifySignature(const Algorithm& alg, const JWTConfig& config, const HMACKeys& hmac_keys, std::string_view data,
                      std::string_view sig) {
  switch (alg.family) {
    case Family::HMAC: {
      const std::optional<HMACKey>& key = hmac_keys[static_cast<size_t>(&alg - kAlgorithms.data())];
      if (!key) return errors::New("HMAC secret not configured");
      auto expected = key->Sign(data);
      if (!expected) return expected.error();
      // CRYPTO_memcmp reads the same number of bytes from both sides, so the lengths must agree
      // first. Its running time does not depend on where the bytes differ, which keeps timing from
      // showing how much of a guess was right.
      if (expected->size() != sig.size() || CRYPTO_memcmp(expected->data(), sig.data(), sig.size()) != 0) {
        return errors::New("signature is invalid");
      }
      return {};
    }
    case Family::RSA: {
      EVP_PKEY* key = config.public_key->get();
      if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return errors::New("key is of invalid type");
      if (!DigestVerify(alg.digest(), key, data, reinterpret_cast<const unsigned char*>(sig.data()), sig.size())) {
        return errors::New("verification error");
      }
      return {};
    }
    case Family::ECDSA:
      return VerifyECDSA(alg, config.public_key->get(), data, sig);
  }
  return errors::New("unknown signing method");
}

// Reads a JSON number as whole seconds. Fractions are rounded towards the
// stricter side by the caller's choice of rounding.
Result<std::optional<int64_t>> ReadNumericDate(const json& obj, const char* key, bool round_up) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<int64_t>();
  if (!it->is_number()) return Fail(errors::Newf("claim \"{}\" is not a number", key));
  // A double holds whole numbers exactly up to 2^53, about 9e15, so an integer within the limit
  // below loses nothing here. The limit also keeps the final cast inside int64_t.
  double v = it->get<double>();
  // About 3 million years either way; beyond that a date is nonsense.
  if (!std::isfinite(v) || std::fabs(v) > 1e14) return Fail(errors::Newf("claim \"{}\" is out of range", key));
  // ParseClaims rounds exp down and nbf up: 1000.7 becomes 1000 and 1000.2 becomes 1001, so a
  // fraction can only shorten the period of validity.
  return std::optional<int64_t>(static_cast<int64_t>(round_up ? std::ceil(v) : std::floor(v)));
}

Result<std::string> ReadString(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::string();
  if (!it->is_string()) return Fail(errors::Newf("claim \"{}\" is not a string", key));
  return it->get<std::string>();
}

Result<std::vector<std::string>> ReadStrings(const json& obj, const char* key, bool allow_single) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::vector<std::string>();
  // Only "aud" is read with allow_single, where a lone string becomes a list of one; "roles" and
  // "scopes" must be arrays.
  if (allow_single && it->is_string()) return std::vector<std::string>{it->get<std::string>()};
  if (!it->is_array()) return Fail(errors::Newf("claim \"{}\" is not a list", key));
  std::vector<std::string> out;
  for (const auto& v : *it) {
    if (!v.is_string()) return Fail(errors::Newf("claim \"{}\" holds a non-string", key));
    out.push_back(v.get<std::string>());
  }
  return out;
}

Result<JWTClaims> ParseClaims(const json& obj) {
  if (!obj.is_object()) return Fail(errors::New("claims are not a JSON object"));
  JWTClaims c;
  // Moves a good result into its field or hands back the error. An Error tests true when it holds
  // one, so the || chain below stops at the first bad claim and err keeps its cause.
  auto take = [](auto result, auto& into) -> Error {
    if (!result) return result.error();
    into = std::move(*result);
    return {};
  };
  Error err;
  if ((err = take(ReadString(obj, "iss"), c.issuer)) || (err = take(ReadString(obj, "sub"), c.subject)) ||
      (err = take(ReadStrings(obj, "aud", true), c.audience)) ||
      (err = take(ReadNumericDate(obj, "exp", false), c.expires_at)) ||
      (err = take(ReadNumericDate(obj, "nbf", true), c.not_before)) ||
      (err = take(ReadNumericDate(obj, "iat", false), c.issued_at)) || (err = take(ReadString(obj, "jti"), c.id)) ||
      (err = take(ReadString(obj, "uid"), c.user_id)) || (err = take(ReadString(obj, "email"), c.email)) ||
      (err = take(ReadStrings(obj, "roles", false), c.roles)) ||
      (err = take(ReadStrings(obj, "scopes", false), c.scopes)) ||
      (err = take(ReadString(obj, "sid"), c.session_id)) || (err = take(ReadString(obj, "name"), c.name))) {
    return Fail(err);
  }
  return c;
}

// Why parsing failed, so the caller can tell expiry from everything else.
struct ParseFailure {
  Error cause;
  // Set only when the signature has passed and the expiry check is what failed; ValidateAt relies
  // on this to answer ErrExpiredToken.
  bool expired = false;
};

// The signature is checked before the times, so a forged token that is also out of date counts as
// invalid, not expired. The leeway widens both time limits.
std::expected<JWTClaims, ParseFailure> Parse(const JWTConfig& config, const HMACKeys& hmac_keys, std::string_view token,
                                             TimePoint now, std::chrono::seconds leeway) {
  auto malformed = [](std::string_view why) { return std::unexpected(ParseFailure{errors::Newf("token is malformed: {}", why)}); };
  if (token.size() > kMaxTokenLength) return malformed("token is too long");
  size_t dot1 = token.find('.');
  // Carries npos over when there is no first dot, so one test below handles too few dots and a
  // third one. For "a.b.c" the positions are 1 and 3.
  size_t dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) {
    return malformed("token contains an invalid number of segments");
  }
  auto header_bytes = Base64URLDecode(token.substr(0, dot1));
  auto claims_bytes = Base64URLDecode(token.substr(dot1 + 1, dot2 - dot1 - 1));
  auto sig = Base64URLDecode(token.substr(dot2 + 1));
  if (!header_bytes || !claims_bytes || !sig) return malformed("illegal base64 data");

  json header = json::parse(*header_bytes, nullptr, false);
  if (header.is_discarded() || !header.is_object()) return malformed("could not JSON decode header");
  auto alg_it = header.find("alg");
  if (alg_it == header.end() || !alg_it->is_string()) return malformed("signing method (alg) is unspecified");
  std::string alg_name = alg_it->get<std::string>();

  json claims_json = json::parse(*claims_bytes, nullptr, false);
  if (claims_json.is_discarded()) return malformed("could not JSON decode claim");
  auto claims = ParseClaims(claims_json);
  if (!claims) return std::unexpected(ParseFailure{errors::Wrap("token is malformed: {}", claims.error())});

  const Algorithm* alg = FindAlgorithm(alg_name);
  if (alg == nullptr) {
    return std::unexpected(ParseFailure{errors::WrapAll(fmt::format("{{}}: unexpected signing method {}", alg_name),
                                                        {ErrInvalidToken})});
  }
  // The family decides where the key comes from: HMAC methods use the secret, the others the
  // public key. A token's choice of method therefore cannot make the public key serve as an HMAC
  // secret.
  if (alg->family == Family::HMAC && config.secret.empty()) {
    return std::unexpected(ParseFailure{errors::Wrap("{}: HMAC secret not configured", ErrInvalidToken)});
  }
  if (alg->family != Family::HMAC && !config.public_key) {
    return std::unexpected(ParseFailure{errors::Wrap("{}: public key not configured", ErrInvalidToken)});
  }
  // The signature covers the encoded text as received, "a.b" for "a.b.c". Encoding the parsed JSON
  // again could give different bytes.
  if (Error err = VerifySignature(*alg, config, hmac_keys, token.substr(0, dot2), *sig)) {
    return std::unexpected(ParseFailure{errors::Wrap("token signature is invalid: {}", err)});
  }

  // Fractions of a second count. Without leeway, exp = 1000 passes at 999.9 and is expired at
  // 1000.0, while nbf = 1000 already admits 1000.0.
  double now_s = std::chrono::duration<double>(now.time_since_epoch()).count();
  double slack = static_cast<double>(leeway.count());
  if (claims->expires_at && !(now_s < static_cast<double>(*claims->expires_at) + slack)) {
    return std::unexpected(ParseFailure{errors::New("token has invalid claims: token is expired"), true});
  }
  if (claims->not_before && now_s < static_cast<double>(*claims->not_before) - slack) {
    return std::unexpected(ParseFailure{errors::New("token has invalid claims: token is not valid yet")});
  }
  return std::move(*claims);
}

}  // namespace

Result<PublicKey> PublicKey::FromPEM(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return Fail(errors::New("public key: out of memory"));
  // The returned key is owned here until the shared_ptr takes it, so the early return for an
  // unsupported type has to free it.
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  if (key == nullptr) return Fail(errors::New("public key: not a PEM public key"));
  int type = EVP_PKEY_get_base_id(key);
  if (type != EVP_PKEY_RSA && type != EVP_PKEY_EC) {
    EVP_PKEY_free(key);
    return Fail(errors::New("public key: only RSA and EC keys are supported"));
  }
  return PublicKey(std::shared_ptr<EVP_PKEY>(key, &EVP_PKEY_free));
}

// A slot whose key cannot be prepared stays empty without an error here; VerifySignature then
// refuses that method.
JWTValidator::JWTValidator(JWTConfig config) : config_(std::move(config)) {
  if (config_.secret.empty()) return;
  for (size_t i = 0; i < hmac_keys_.size(); ++i) {
    auto key = HMACKey::New(EVP_MD_get0_name(kAlgorithms[i].digest()), config_.secret);
    if (key) hmac_keys_[i] = std::move(*key);
  }
}

Result<User> JWTValidator::Validate(const Context&, std::string_view token) const {
  return ValidateAt(token, std::chrono::system_clock::now(), false);
}

Result<User> JWTValidator::ValidateAllowExpired(const Context&, std::string_view token) const {
  return ValidateAt(token, std::chrono::system_clock::now(), true);
}

Result<User> JWTValidator::ValidateAt(std::string_view token, TimePoint now, bool allow_expired) const {
  auto parsed = Parse(config_, hmac_keys_, token, now, allow_expired ? kRefreshLeeway : std::chrono::seconds(0));
  if (!parsed) {
    // In a refresh, expired means past the leeway too, so that case falls through to
    // ErrInvalidToken.
    if (parsed.error().expired && !allow_expired) return Fail(ErrExpiredToken);
    return Fail(errors::WrapAll("{}: {}", {ErrInvalidToken, parsed.error().cause}));
  }
  const JWTClaims& claims = *parsed;
  // A token without an expiry would stay valid for ever once issued or leaked.
  if (!claims.expires_at) return Fail(errors::Wrap("{}: missing expiry", ErrInvalidClaims));
  if (!config_.issuer.empty() && claims.issuer != config_.issuer) {
    return Fail(errors::Wrap("{}: invalid issuer", ErrInvalidClaims));
  }
  if (!config_.audience.empty() &&
      std::find(claims.audience.begin(), claims.audience.end(), config_.audience) == claims.audience.end()) {
    return Fail(errors::Wrap("{}: invalid audience", ErrInvalidClaims));
  }
  User user;
  user.id = claims.user_id.empty() ? claims.subject : claims.user_id;
  user.email = claims.email;
  user.roles = claims.roles;
  user.scopes = claims.scopes;
  user.session_id = claims.session_id;
  user.name = claims.name;
  return user;
}

// ordered_json keeps members in the order of the statements below, where plain json would sort
// them by name.
Result<std::string> SignHS256(std::string_view secret, const JWTClaims& c) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  if (!c.issuer.empty()) payload["iss"] = c.issuer;
  if (!c.subject.empty()) payload["sub"] = c.subject;
  if (!c.audience.empty()) payload["aud"] = c.audience;
  if (c.expires_at) payload["exp"] = *c.expires_at;
  if (c.not_before) payload["nbf"] = *c.not_before;
  if (c.issued_at) payload["iat"] = *c.issued_at;
  if (!c.id.empty()) payload["jti"] = c.id;
  if (!c.user_id.empty()) payload["uid"] = c.user_id;
  if (!c.email.empty()) payload["email"] = c.email;
  if (!c.roles.empty()) payload["roles"] = c.roles;
  if (!c.scopes.empty()) payload["scopes"] = c.scopes;
  if (!c.session_id.empty()) payload["sid"] = c.session_id;
  if (!c.name.empty()) payload["name"] = c.name;

  std::string signing_input = Base64URLEncode(R"({"alg":"HS256","typ":"JWT"})");
  signing_input += '.';
  try {
    signing_input += Base64URLEncode(payload.dump());
  } catch (const nlohmann::json::exception& e) {  // invalid UTF-8 in a claim
    return Fail(errors::Newf("encode claims: {}", e.what()));
  }
  auto key = HMACKey::New("SHA256", secret);
  if (!key) return Fail(key.error());
  auto mac = key->Sign(signing_input);
  if (!mac) return Fail(mac.error());
  return signing_input + "." + Base64URLEncode(*mac);
}

Result<std::string> GenerateTokenWithSession(std::string_view secret, const User& user, std::chrono::seconds lifetime,
                                             std::string_view issuer, std::string_view audience,
                                             std::string_view session_id, TimePoint issued_at) {
  // Both times are floored and the lifetime is whole seconds, so their difference stays exact:
  // issued at 100.7 for 900 seconds gives iat 100 and exp 1000. Rounding down also means nbf is
  // not in the future on the issuing clock.
  int64_t iat = std::chrono::floor<std::chrono::seconds>(issued_at).time_since_epoch().count();
  int64_t exp = std::chrono::floor<std::chrono::seconds>(issued_at + lifetime).time_since_epoch().count();
  JWTClaims claims;
  claims.issuer = issuer;
  claims.subject = user.id;
  if (!audience.empty()) claims.audience = {std::string(audience)};
  claims.expires_at = exp;
  claims.not_before = iat;
  claims.issued_at = iat;
  claims.user_id = user.id;
  claims.email = user.email;
  claims.roles = user.roles;
  claims.scopes = user.scopes;
  claims.session_id = session_id;
  claims.name = user.name;
  return SignHS256(secret, claims);
}

}  // namespace korvane::auth

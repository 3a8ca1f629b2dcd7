/*
 * Checks token issuing and validation from both ends: tokens made by the library are decoded by
 * hand, and tokens assembled by hand are given to the validator. HMACToken and AsymmetricToken
 * build the latter around the claims from Payload, signing with OpenSSL directly, so a mistake in
 * the library's own signing cannot cancel itself out. The Validator helper supplies a matching
 * configuration built on the same secret. Times are taken relative to the current clock, because
 * Validate reads the real time.
 */
#include "pkg/auth/jwt.h"

#include <array>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>

#include "pkg/auth/base64url.h"
#include "pkg/auth/errors.h"

namespace korvane::auth {
namespace {

using std::chrono::seconds;
using nlohmann::json;
using Clock = std::chrono::system_clock;

constexpr std::string_view kSecret = "test-secret-of-reasonable-length";

// Whole seconds, the unit in which the library writes its time claims.
int64_t NowSeconds() { return std::chrono::floor<seconds>(Clock::now()).time_since_epoch().count(); }

// Calls OpenSSL's HMAC instead of HMACKey, which keeps the expected value independent of the code
// under test. The buffer fits the largest digest and len gives the part in use, for example 32
// bytes for SHA-256 and 48 for SHA-384.
std::string Sign(const EVP_MD* md, std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int len = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
       mac.data(), &len);
  return std::string(reinterpret_cast<const char*>(mac.data()), len);
}

// A token with any header and payload, HMAC-signed with the given digest.
std::string HMACToken(const json& header, const json& payload, std::string_view key, const EVP_MD* md = EVP_sha256()) {
  // The MAC is taken over the encoded header, dot and payload, the same text that Parse verifies.
  std::string input = Base64URLEncode(header.dump()) + "." + Base64URLEncode(payload.dump());
  return input + "." + Base64URLEncode(Sign(md, key, input));
}

// Claims that pass unless a test changes them. exp_offset counts seconds from now, so a negative
// value gives an expired token; nbf and iat lie a minute back so that the token is already valid.
json Payload(int64_t exp_offset, const std::string& iss = "quellmark") {
  int64_t now = NowSeconds();
  return {{"iss", iss}, {"sub", "usr_1"}, {"aud", {"quellmark"}}, {"exp", now + exp_offset},
          {"nbf", now - 60}, {"iat", now - 60}, {"uid", "usr_1"}, {"email", "a@example.com"},
          {"roles", {"user"}}, {"sid", "ses_1"}};
}

const json kHS256 = {{"alg", "HS256"}, {"typ", "JWT"}};

// Checks the issuer that Payload writes by default. An empty issuer or audience turns that check
// off.
JWTValidator Validator(std::string issuer = "quellmark", std::string audience = "") {
  return JWTValidator(JWTConfig{.secret = std::string(kSecret), .issuer = std::move(issuer), .audience = std::move(audience)});
}

TEST(JWTTest, IssuedTokenHasTheAgreedFormAndValidates) {
  User user{.id = "usr_1", .email = "a@example.com", .roles = {"admin", "user"}};
  auto issued_at = Clock::now();
  auto token = GenerateTokenWithSession(kSecret, user, seconds(900), "quellmark", "quellmark", "ses_1", issued_at);
  ASSERT_TRUE(token) << token.error().message();

  size_t dot1 = token->find('.'), dot2 = token->rfind('.');
  EXPECT_EQ(*Base64URLDecode(token->substr(0, dot1)), R"({"alg":"HS256","typ":"JWT"})");
  json payload = json::parse(*Base64URLDecode(token->substr(dot1 + 1, dot2 - dot1 - 1)));
  std::vector<std::string> keys;
  // The json type sorts members by name, so the expected list is alphabetical and says nothing
  // about the written order. "jti", "scopes" and "name" are absent because this user and the
  // issuing call leave them empty.
  for (auto& [k, v] : payload.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"aud", "email", "exp", "iat", "iss", "nbf", "roles", "sid", "sub", "uid"}));
  EXPECT_EQ(payload["exp"].get<int64_t>() - payload["iat"].get<int64_t>(), 900);
  EXPECT_EQ(payload["nbf"], payload["iat"]);
  EXPECT_EQ(payload["aud"], json::array({"quellmark"}));
  EXPECT_FALSE(payload.contains("scopes")) << "empty members are left out";
  // Makes sure there is a second dot; with only one, find and rfind would have given the same
  // position.
  EXPECT_NE(token->find('.', dot1 + 1), std::string::npos);
  EXPECT_EQ(token->find('='), std::string::npos) << "no padding";

  auto got = Validator().Validate(Context(), *token);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->id, "usr_1");
  EXPECT_EQ(got->email, "a@example.com");
  EXPECT_EQ(got->roles, user.roles);
  EXPECT_EQ(got->session_id, "ses_1");
  EXPECT_TRUE(got->metadata.empty());
}

TEST(JWTTest, CarriesTheDisplayNameWhenGiven) {
  User named{.id = "usr_1", .email = "a@example.com", .name = "Ada"};
  auto token = GenerateTokenWithSession(kSecret, named, seconds(900), "quellmark", "quellmark", "ses_1", Clock::now());
  ASSERT_TRUE(token) << token.error().message();
  size_t dot1 = token->find('.'), dot2 = token->rfind('.');
  EXPECT_EQ(json::parse(*Base64URLDecode(token->substr(dot1 + 1, dot2 - dot1 - 1)))["name"], "Ada");
  auto got = Validator().Validate(Context(), *token);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->name, "Ada");
  EXPECT_EQ(got->session_id, "ses_1");
}

TEST(JWTTest, WritesMembersInDeclaredOrder) {
  JWTClaims claims{.issuer = "i", .subject = "s", .audience = {"a"}, .expires_at = 3, .not_before = 2,
                   .issued_at = 1, .id = "j", .user_id = "u", .email = "e", .roles = {"r"}, .scopes = {"x"},
                   .session_id = "sid"};
  // The payload is compared as text, since parsing it into json would sort the members and hide a
  // change of order.
  auto token = SignHS256(kSecret, claims);
  ASSERT_TRUE(token);
  size_t dot1 = token->find('.'), dot2 = token->rfind('.');
  EXPECT_EQ(*Base64URLDecode(token->substr(dot1 + 1, dot2 - dot1 - 1)),
            R"({"iss":"i","sub":"s","aud":["a"],"exp":3,"nbf":2,"iat":1,"jti":"j","uid":"u","email":"e",)"
            R"("roles":["r"],"scopes":["x"],"sid":"sid"})");
}

TEST(JWTTest, AcceptsOrRefusesByTheRules) {
  // "sub" holds the same id as "uid", so the accepted rows can all expect the same user id.
  json no_uid = Payload(600);
  no_uid.erase("uid");
  json no_sid = Payload(600);
  no_sid.erase("sid");
  // The offset does not matter here, as the claim is removed on the next line.
  json no_exp = Payload(0);
  no_exp.erase("exp");
  json not_yet = Payload(600);
  not_yet["nbf"] = NowSeconds() + 120;
  json bad_type = Payload(600);
  bad_type["exp"] = "tomorrow";
  json single_aud = Payload(600);
  single_aud["aud"] = "quellmark";

  json oversize = Payload(600);
  // The padding alone has as many characters as the limit allows for a whole token. The token is
  // properly signed, so its length is the only reason to refuse it.
  oversize["pad"] = std::string(kMaxTokenLength, 'x');

  std::string good = HMACToken(kHS256, Payload(600), kSecret);
  std::string tampered = good;
  // Flips the low bit of the fifth payload character. The payload begins with {"aud", encoded as
  // eyJhdWQi, so the d becomes e and the name reads "ayd". That is still valid JSON, which lets
  // the token get as far as the signature check.
  tampered[good.find('.') + 5] ^= 1;

  struct Case {
    const char* name;
    std::string token;
    Error want;  // empty: accepted
  };
  // Some rows pin the order of checks: an expired token with a bad signature must be invalid, not
  // expired. The truncated one loses 3 of the 43 characters that encode 32 bytes, leaving 40
  // characters or 30 bytes, so it fails on the signature's length.
  const Case cases[] = {
      {"valid", good, Error()},
      {"subject when no uid", HMACToken(kHS256, no_uid, kSecret), Error()},
      {"no session", HMACToken(kHS256, no_sid, kSecret), Error()},
      {"no expiry", HMACToken(kHS256, no_exp, kSecret), ErrInvalidClaims},
      {"single audience text", HMACToken(kHS256, single_aud, kSecret), Error()},
      {"HS384", HMACToken({{"alg", "HS384"}}, Payload(600), kSecret, EVP_sha384()), Error()},
      {"HS512", HMACToken({{"alg", "HS512"}, {"typ", "JWT"}}, Payload(600), kSecret, EVP_sha512()), Error()},
      {"wrong secret", HMACToken(kHS256, Payload(600), "another-secret"), ErrInvalidToken},
      {"expired ten minutes ago", HMACToken(kHS256, Payload(-600), kSecret), ErrExpiredToken},
      {"expired with a bad signature", HMACToken(kHS256, Payload(-600), "another-secret"), ErrInvalidToken},
      {"not valid yet", HMACToken(kHS256, not_yet, kSecret), ErrInvalidToken},
      {"wrong issuer", HMACToken(kHS256, Payload(600, "someone-else"), kSecret), ErrInvalidClaims},
      {"alg none", Base64URLEncode(R"({"alg":"none","typ":"JWT"})") + "." + Base64URLEncode(Payload(600).dump()) + ".",
       ErrInvalidToken},
      {"alg missing", HMACToken({{"typ", "JWT"}}, Payload(600), kSecret), ErrInvalidToken},
      {"RSA-PSS", HMACToken({{"alg", "PS256"}}, Payload(600), kSecret), ErrInvalidToken},
      {"RS256 without a public key", HMACToken({{"alg", "RS256"}}, Payload(600), kSecret), ErrInvalidToken},
      {"claim of the wrong type", HMACToken(kHS256, bad_type, kSecret), ErrInvalidToken},
      {"claims not an object", HMACToken(kHS256, json::array({1}), kSecret), ErrInvalidToken},
      {"tampered payload", tampered, ErrInvalidToken},
      {"truncated", good.substr(0, good.size() - 3), ErrInvalidToken},
      {"two segments", good.substr(0, good.rfind('.')), ErrInvalidToken},
      {"four segments", good + ".x", ErrInvalidToken},
      {"garbage", "not-a-token", ErrInvalidToken},
      {"empty", "", ErrInvalidToken},
      {"padding", good + "=", ErrInvalidToken},
      {"oversize", HMACToken(kHS256, oversize, kSecret), ErrInvalidToken},
  };
  JWTValidator validator = Validator();
  for (const auto& c : cases) {
    auto got = validator.Validate(Context(), c.token);
    if (!c.want) {
      // The message after << is evaluated only when the expectation fails, so error() is not
      // called on an accepted token.
      EXPECT_TRUE(got) << c.name << ": " << got.error().message();
      if (got) {
        EXPECT_EQ(got->id, "usr_1") << c.name;
      }
    } else {
      // ASSERT rather than EXPECT, because the next line reads the error, which an accepted token
      // does not have. A failure here ends the test and skips the remaining rows.
      ASSERT_FALSE(got) << c.name;
      EXPECT_TRUE(errors::Is(got.error(), c.want)) << c.name << ": " << got.error().message();
    }
  }
}

TEST(JWTTest, RefreshLeewayIsThirtyDays) {
  JWTValidator validator = Validator();
  std::string recent = HMACToken(kHS256, Payload(-600), kSecret);
  // 31 days is one day beyond the 30-day leeway, while the ten minutes above are well within it.
  std::string old = HMACToken(kHS256, Payload(-31 * 24 * 3600), kSecret);

  EXPECT_TRUE(validator.ValidateAllowExpired(Context(), recent));
  auto too_old = validator.ValidateAllowExpired(Context(), old);
  ASSERT_FALSE(too_old);
  EXPECT_TRUE(errors::Is(too_old.error(), ErrInvalidToken));
  // The same old token gets different errors: a refresh reports it as invalid, and plain
  // validation below as expired.
  EXPECT_FALSE(errors::Is(too_old.error(), ErrExpiredToken));
  EXPECT_TRUE(errors::Is(validator.Validate(Context(), old).error(), ErrExpiredToken));
  // The leeway is for refreshing, not for forging: the signature still counts.
  EXPECT_FALSE(validator.ValidateAllowExpired(Context(), HMACToken(kHS256, Payload(-600), "another-secret")));
  // Nor is it a way around the expiry claim.
  json no_exp = Payload(0);
  no_exp.erase("exp");
  EXPECT_TRUE(errors::Is(validator.ValidateAllowExpired(Context(), HMACToken(kHS256, no_exp, kSecret)).error(),
                         ErrInvalidClaims));
}

TEST(JWTTest, AudienceAndIssuerChecksAreOptional) {
  // The issuer differs from the helper's default, so the first two validators accept the token
  // only because their issuer check is off.
  std::string token = HMACToken(kHS256, Payload(600, "someone-else"), kSecret);
  EXPECT_TRUE(Validator("", "").Validate(Context(), token));
  EXPECT_TRUE(Validator("", "quellmark").Validate(Context(), token));
  auto err = Validator("", "other-audience").Validate(Context(), token);
  ASSERT_FALSE(err);
  EXPECT_TRUE(errors::Is(err.error(), ErrInvalidClaims));
  // Pins the full text, including the prefix that comes from ErrInvalidClaims.
  EXPECT_EQ(err.error().message(), "invalid claims: invalid audience");

  JWTValidator no_secret(JWTConfig{.issuer = "quellmark"});
  // Parse refuses an HMAC method without a secret before it looks at the signature, so the message
  // names the missing secret and not a mismatch.
  auto refused = no_secret.Validate(Context(), HMACToken(kHS256, Payload(600), ""));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("HMAC secret not configured"), std::string::npos);
}

// Asymmetric tokens, signed here with freshly generated keys.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

std::string PublicPEM(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  char* data = nullptr;
  // The pointer refers to memory owned by the BIO, so the text is copied before BIO_free.
  long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(len));
  BIO_free(bio);
  return pem;
}

std::string DigestSign(EVP_PKEY* key, const EVP_MD* md, std::string_view data) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestSignInit(ctx, nullptr, md, nullptr, key);
  size_t len = 0;
  // With a null buffer this call only reports the largest size the signature may need. The second
  // call writes it and sets len to the real size; DER-encoded ECDSA signatures vary in length,
  // hence the resize afterwards.
  EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  std::string sig(len, '\0');
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                 reinterpret_cast<const unsigned char*>(data.data()), data.size());
  sig.resize(len);
  EVP_MD_CTX_free(ctx);
  return sig;
}

// DER ECDSA signature to the fixed-width r || s of JWS.
std::string RawECDSA(const std::string& der, size_t width) {
  // d2i_ECDSA_SIG advances the pointer it is given, so it gets a local one.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  std::string out(2 * width, '\0');
  // Pads with leading zero bytes to the full width. A P-256 r that needs only 31 bytes is written
  // as one zero byte and those 31; without the padding s would not start at byte 32. The get0
  // calls lend r and s, which are freed together with sig.
  BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(width));
  BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(out.data() + width), static_cast<int>(width));
  ECDSA_SIG_free(sig);
  return out;
}

// An ec_width of 0 means the signature is used as OpenSSL returns it, which is right for RSA. For
// ECDSA it is the byte width of r and of s, and the DER form is converted.
std::string AsymmetricToken(EVP_PKEY* key, std::string_view alg, const EVP_MD* md, size_t ec_width) {
  std::string input = Base64URLEncode(json{{"alg", alg}, {"typ", "JWT"}}.dump()) + "." +
                      Base64URLEncode(Payload(600).dump());
  std::string sig = DigestSign(key, md, input);
  if (ec_width != 0) sig = RawECDSA(sig, ec_width);
  return input + "." + Base64URLEncode(sig);
}

TEST(JWTTest, VerifiesRSAAndECDSAWithAConfiguredPublicKey) {
  // The bit count travels through variadic arguments, where OpenSSL reads a size_t; a plain 2048
  // would be passed as an int.
  KeyPtr rsa(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}));
  KeyPtr p256(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  KeyPtr p384(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"));
  ASSERT_TRUE(rsa && p256 && p384);

  auto rsa_key = PublicKey::FromPEM(PublicPEM(rsa.get()));
  auto ec_key = PublicKey::FromPEM(PublicPEM(p256.get()));
  ASSERT_TRUE(rsa_key && ec_key);
  JWTValidator with_rsa(JWTConfig{.secret = std::string(kSecret), .public_key = *rsa_key});
  JWTValidator with_ec(JWTConfig{.public_key = *ec_key});

  std::string rs256 = AsymmetricToken(rsa.get(), "RS256", EVP_sha256(), 0);
  std::string rs512 = AsymmetricToken(rsa.get(), "RS512", EVP_sha512(), 0);
  // The widths follow from the curves: 256 / 8 = 32 and 384 / 8 = 48.
  std::string es256 = AsymmetricToken(p256.get(), "ES256", EVP_sha256(), 32);
  std::string es384 = AsymmetricToken(p384.get(), "ES384", EVP_sha384(), 48);

  EXPECT_TRUE(with_rsa.Validate(Context(), rs256));
  EXPECT_TRUE(with_rsa.Validate(Context(), rs512));
  // One validator can hold both kinds of key, and the family of the token's method decides which
  // is used.
  EXPECT_TRUE(with_rsa.Validate(Context(), HMACToken(kHS256, Payload(600), kSecret))) << "HMAC still uses the secret";
  EXPECT_TRUE(with_ec.Validate(Context(), es256));
  // Refused before any signature arithmetic, because the configured P-256 key reports 256 bits and
  // ES384 asks for 384.
  EXPECT_FALSE(with_ec.Validate(Context(), es384)) << "signed with another key";
  EXPECT_FALSE(with_ec.Validate(Context(), rs256)) << "RSA method with an EC key";
  EXPECT_FALSE(with_rsa.Validate(Context(), es256)) << "ECDSA method with an RSA key";
  EXPECT_FALSE(with_ec.Validate(Context(), HMACToken(kHS256, Payload(600), ""))) << "no secret configured";

  std::string forged = es256;
  // A 64-byte signature encodes to 86 characters, and the last one carries only 2 bits of data.
  // The one before it carries 6, so changing it surely alters the final byte of s. Choosing
  // between A and B guarantees a different character.
  forged[forged.size() - 2] = forged[forged.size() - 2] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(with_ec.Validate(Context(), forged));
  // The PEM frame is right but the body is not a key, so reading it must give an error result.
  EXPECT_FALSE(PublicKey::FromPEM("-----BEGIN PUBLIC KEY-----\nnope\n-----END PUBLIC KEY-----\n"));
}

}  // namespace
}  // namespace korvane::auth

/*
 * Turns a parsed service-account JSON into a key that can sign, and uses it in two ways: KeySigner
 * signs given bytes directly, while JWTBearerTokenSource signs an assertion and posts it for an
 * access token. Both end in PrivateKey::SignSha256, which does the OpenSSL work. The key sits
 * behind a shared pointer to const, so copies of a ServiceAccountKey share one OpenSSL key, freed
 * with the last of them. Failures travel back as Result errors.
 */
#include "pkg/storage/service_account.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <nlohmann/json.hpp>

#include "pkg/storage/google_http.h"

namespace korvane::storage::internal {

namespace {

constexpr int64_t kAssertionLifetimeSeconds = 3600;

// A field that is absent or not a string reads as empty, so the caller treats a wrong type like a
// missing field.
std::string StringField(const nlohmann::json& file, const char* name) {
  auto field = file.find(name);
  return field != file.end() && field->is_string() ? field->get<std::string>() : std::string();
}

}  // namespace

Result<std::shared_ptr<const PrivateKey>> PrivateKey::FromPEM(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return Fail(errors::New("out of memory"));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  if (key == nullptr) return Fail(errors::New("private key is not a readable PEM key"));
  if (EVP_PKEY_is_a(key, "RSA") != 1) {
    EVP_PKEY_free(key);
    return Fail(errors::New("private key is not an RSA key"));
  }
  // From here the PrivateKey owns the key and its destructor frees it; the non-RSA branch above
  // has no owner yet and must free by hand.
  return std::shared_ptr<const PrivateKey>(new PrivateKey(key));
}

PrivateKey::~PrivateKey() { EVP_PKEY_free(key_); }

Result<std::string> PrivateKey::SignSha256(std::string_view data) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  size_t size = 0;
  // OpenSSL signs in two calls: with a null buffer it reports the largest signature size, then it
  // fills the buffer and sets size to the bytes written. A 2048-bit key gives 256 bytes.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    return Fail(errors::New("RSA signing failed"));
  }
  std::string signature(size, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    return Fail(errors::New("RSA signing failed"));
  }
  signature.resize(size);
  return signature;
}

Result<ServiceAccountKey> ParseServiceAccountKey(const nlohmann::json& file) {
  ServiceAccountKey key;
  key.client_email = StringField(file, "client_email");
  key.private_key_id = StringField(file, "private_key_id");
  key.token_uri = StringField(file, "token_uri");
  if (key.token_uri.empty()) key.token_uri = kGoogleTokenURL;
  if (key.client_email.empty()) return Fail(errors::New("service account key has no client_email"));
  std::string pem = StringField(file, "private_key");
  if (pem.empty()) return Fail(errors::New("service account key has no private_key"));
  Result<std::shared_ptr<const PrivateKey>> private_key = PrivateKey::FromPEM(pem);
  if (!private_key) return Fail(private_key.error());
  key.private_key = std::move(*private_key);
  return key;
}

Result<std::string> KeySigner::Email(const Context&) { return key_.client_email; }

Result<std::string> KeySigner::Sign(const Context&, std::string_view blob) { return key_.private_key->SignSha256(blob); }

// Header and claims are Base64URL-encoded and joined with a dot, and the signature covers exactly
// that text, so the same string must be sent unchanged. With now = 1000, iat is 1000 and exp is
// 4600.
Result<std::string> JWTBearerTokenSource::Assertion(int64_t now) const {
  nlohmann::json header = {{"alg", "RS256"}, {"typ", "JWT"}};
  if (!key_.private_key_id.empty()) header["kid"] = key_.private_key_id;
  // The audience is the key's own token_uri, even when the request goes to a different token_url_.
  nlohmann::json claims = {{"iss", key_.client_email},
                           {"scope", kStorageScope},
                           {"aud", key_.token_uri},
                           {"iat", now},
                           {"exp", now + kAssertionLifetimeSeconds}};
  std::string signing_input = Base64URL(header.dump()) + "." + Base64URL(claims.dump());
  Result<std::string> signature = key_.private_key->SignSha256(signing_input);
  if (!signature) return Fail(signature.error());
  return signing_input + "." + Base64URL(*signature);
}

Result<AccessToken> JWTBearerTokenSource::Fetch(const Context& ctx) {
  // One clock reading, taken before the round trip, serves both the assertion's iat and
  // TokenFromAnswer.
  Time now = options_.clock();
  Result<std::string> assertion =
      Assertion(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  if (!assertion) return Fail(errors::Wrap("token exchange: {}", assertion.error()));
  httpclient::Request request{
      .ctx = ctx,
      .method = "POST",
      .url = token_url_,
      .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
      .body = FormEncode({{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"}, {"assertion", *assertion}}),
  };
  Result<httpclient::Response> response = Call(request, options_.timeout);
  if (!response) return Fail(errors::Wrap("token exchange: {}", response.error()));
  return TokenFromAnswer(*response, now, "token exchange");
}

}  // namespace korvane::storage::internal

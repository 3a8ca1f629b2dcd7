/*
 * Computes HMAC signatures with OpenSSL from a key that is set up once. New fetches the algorithm
 * and initialises a context with digest and key; Sign duplicates that context and runs update and
 * final on the copy, which leaves the prepared one keyed for the next call. Signatures are raw
 * bytes, not hex.
 */
#include "pkg/auth/hmac_key.h"

#include <array>
#include <utility>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace korvane::auth {
namespace {

struct MacCtxFree {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;

}  // namespace

Result<HMACKey> HMACKey::New(std::string_view digest, std::string_view key) {
  // The context takes its own reference to the algorithm, so this one may be freed on return.
  std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr), &EVP_MAC_free);
  if (!mac) return Fail(errors::New("hmac: algorithm unavailable"));
  MacCtx ctx(EVP_MAC_CTX_new(mac.get()));
  if (!ctx) return Fail(errors::New("hmac: out of memory"));
  // OpenSSL wants a mutable, null-terminated name here, and the size 0 below makes it measure the
  // length itself.
  std::string digest_name(digest);
  const std::array params{
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name.data(), 0),
      OSSL_PARAM_construct_end(),
  };
  // A null key would mean "keep the current key"; an empty one is a key too.
  static const unsigned char kEmpty = 0;
  const auto* key_bytes = key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data());
  if (EVP_MAC_init(ctx.get(), key_bytes, key.size(), params.data()) != 1) {
    return Fail(errors::Newf("hmac: cannot prepare a key for {}", digest));
  }
  return HMACKey(std::shared_ptr<EVP_MAC_CTX>(ctx.release(), MacCtxFree()));
}

Result<std::string> HMACKey::Sign(std::string_view data) const {
  MacCtx ctx(EVP_MAC_CTX_dup(prepared_.get()));
  if (!ctx) return Fail(errors::New("hmac failed"));
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  size_t length = 0;
  if (EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
      EVP_MAC_final(ctx.get(), out.data(), &length, out.size()) != 1) {
    return Fail(errors::New("hmac failed"));
  }
  // Only the bytes that final reported are returned, 32 of them for SHA256.
  return std::string(reinterpret_cast<const char*>(out.data()), length);
}

}  // namespace korvane::auth

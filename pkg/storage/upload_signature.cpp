/*
 * Signing and checking share one path: Sign packs its arguments into a length-prefixed message,
 * runs HMAC-SHA256 over it and writes the result as hex, and Verify calls Sign again and compares
 * the two texts. The only state is the key, set at construction, so signers holding equal keys
 * accept each other's signatures.
 */
#include "pkg/storage/upload_signature.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace korvane::storage {

namespace {

// Each field carries its length, so no two different (path, type, expiry)
// triples share a message whatever bytes the path holds.
std::string SignedMessage(std::string_view path, std::string_view content_type, int64_t expires_unix) {
  // Path "a/b", type "image/png" and expiry 1700 give "PUT\n3:a/b\n9:image/png\n1700".
  return fmt::format("PUT\n{}:{}\n{}:{}\n{}", path.size(), path, content_type.size(), content_type, expires_unix);
}

}  // namespace

UploadSigner::UploadSigner() : key_(RandomKey()) {}

UploadSigner::Key UploadSigner::RandomKey() {
  Key key;
  // RAND_bytes returns 1 only on success. On any other answer the key bytes cannot be relied on,
  // so the process ends rather than sign with them.
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    std::fputs("storage: cryptographic random source failed\n", stderr);
    std::abort();
  }
  return key;
}

std::string UploadSigner::Sign(std::string_view path, std::string_view content_type, int64_t expires_unix) const {
  std::string message = SignedMessage(path, content_type, expires_unix);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_size = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), mac, &mac_size);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // SHA-256 gives 32 bytes, hence 64 digits.
  out.reserve(mac_size * 2);
  for (unsigned int i = 0; i < mac_size; ++i) {
    out.push_back(kHex[mac[i] >> 4]);
    out.push_back(kHex[mac[i] & 0x0F]);
  }
  return out;
}

bool UploadSigner::Verify(std::string_view path, std::string_view content_type, int64_t expires_unix,
                          std::string_view signature) const {
  std::string expected = Sign(path, content_type, expires_unix);
  // CRYPTO_memcmp reads the same number of bytes from both sides, so the lengths must agree first.
  if (signature.size() != expected.size()) return false;
  return CRYPTO_memcmp(expected.data(), signature.data(), expected.size()) == 0;
}

}  // namespace korvane::storage

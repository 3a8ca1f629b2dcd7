// UploadSigner: signs the upload URLs that MemoryStore hands out and checks
// them when the upload arrives, so that only the holder of a URL made for
// one object path and content type can write that object, and only until
// the URL expires.
//
// The signature is HMAC-SHA256 under a key drawn from the system's
// cryptographic source when the signer is made; URLs do not survive a
// restart, which suits a store that lives in process memory.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::storage {

class UploadSigner {
 public:
  // A signer with a fresh random key.
  UploadSigner();

  // The signature (64 lower-case hexadecimal digits) of a PUT of path with
  // content_type that is valid until expires_unix (seconds since the epoch).
  std::string Sign(std::string_view path, std::string_view content_type, int64_t expires_unix) const;

  // True when signature is Sign's answer for these values (compared in
  // constant time). Expiry is the caller's check.
  bool Verify(std::string_view path, std::string_view content_type, int64_t expires_unix,
              std::string_view signature) const;

 private:
  std::array<unsigned char, 32> key_;
};

}  // namespace korvane::storage

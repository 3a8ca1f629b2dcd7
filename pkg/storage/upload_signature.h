// UploadSigner: signs the upload URLs that MemoryStore hands out and checks
// them when the upload arrives, so that only the holder of a URL made for
// one object path and content type can write that object, and only until
// the URL expires.
//
// The signature is HMAC-SHA256. The memory store's signer draws its key from
// the system's cryptographic source, so its URLs do not survive a restart;
// the disk store keeps its key beside the objects, so every process that
// shares the folder accepts the URLs of the others.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::storage {

class UploadSigner {
 public:
  using Key = std::array<unsigned char, 32>;

  // A signer with a fresh random key.
  UploadSigner();
  explicit UploadSigner(const Key& key) : key_(key) {}

  // A key from the system's cryptographic source.
  static Key RandomKey();

  // The signature (64 lower-case hexadecimal digits) of a PUT of path with
  // content_type that is valid until expires_unix (seconds since the epoch).
  std::string Sign(std::string_view path, std::string_view content_type, int64_t expires_unix) const;

  // True when signature is Sign's answer for these values (compared in
  // constant time). Expiry is the caller's check.
  bool Verify(std::string_view path, std::string_view content_type, int64_t expires_unix,
              std::string_view signature) const;

 private:
  Key key_;
};

}  // namespace korvane::storage

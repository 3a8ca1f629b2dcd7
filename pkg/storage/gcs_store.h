// GCSStore: the object store of production, a Cloud Storage bucket reached
// through its JSON API (media upload, delete, paged listing) with V4 signed
// URLs in path style for reads and presigned uploads.
//
// Read URLs are signed for one hour (objects are not made public); upload
// URLs for kPresignedUploadTTL with the content type bound into the
// signature. The store keeps no mutable state of its own; its credentials
// cache their access token.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "pkg/logging/logger.h"
#include "pkg/storage/credentials.h"
#include "pkg/storage/store.h"

namespace korvane::storage {

// The longest object name a bucket holds.
inline constexpr size_t kMaxGCSObjectNameBytes = 1024;

// How long a read URL stays valid.
inline constexpr std::chrono::seconds kReadURLValidity{3600};

struct GCSOptions {
  // Base URL that replaces Google's for the JSON API, the token exchange
  // ("<endpoint>/token") and signed URLs: an emulator or a test server.
  // Empty: Google's.
  std::string endpoint;
  GoogleAuthOptions auth;  // also supplies the clock
  // Bounds of one API call (uploads have their own); the Context still applies.
  std::chrono::milliseconds call_timeout{60'000};
  std::chrono::milliseconds upload_timeout{600'000};
};

class GCSStore final : public Store {
 public:
  GCSStore(std::string bucket, Credentials credentials, logging::Logger logger, GCSOptions options);

  // A missing object is an error wrapping ErrObjectNotExist.
  Error Delete(const Context& ctx, std::string_view path) override;
  // Signs without asking whether the object exists.
  Result<std::string> GetURL(const Context& ctx, std::string_view path) override;
  // Reads the object's metadata; a missing object wraps ErrObjectNotExist.
  Result<ObjectInfo> Stat(const Context& ctx, std::string_view path) override;
  // Objects in name order; one whose URL cannot be signed is left out (and logged).
  Result<std::vector<MediaObject>> List(const Context& ctx, std::string_view prefix) override;
  Result<std::string> Upload(const Context& ctx, std::string_view path, std::string data,
                             std::string_view content_type) override;
  // ErrInvalidObjectPath for a name the bucket cannot hold (over
  // kMaxGCSObjectNameBytes).
  Result<PresignedUpload> UploadPresigned(const Context& ctx, std::string_view path,
                                          std::string_view content_type) override;

  const std::string& bucket() const { return bucket_; }

 private:
  Result<std::string> SignedURL(const Context& ctx, std::string_view method, std::string_view path,
                                std::chrono::seconds validity, Time now, std::string_view content_type);
  Result<std::string> BearerHeader(const Context& ctx);
  std::string ObjectsURL() const;

  std::string bucket_;
  Credentials credentials_;
  logging::Logger logger_;
  GCSOptions options_;
  std::string api_base_;   // JSON API
  std::string sign_base_;  // signed URLs
};

// Builds the store for bucket. Non-empty credentials_json is a key file's
// JSON; empty means the default credentials. Fails with
// "storage: failed to create GCS client: ..." when the credentials cannot be
// read; the bucket's existence is not checked.
Result<std::shared_ptr<GCSStore>> NewGCSStore(const Context& ctx, std::string bucket,
                                              std::string_view credentials_json, logging::Logger logger,
                                              GCSOptions options = {});

}  // namespace korvane::storage

// MemoryStore: the object store of development mode, a map in process memory
// that the service serves itself over HTTP under "/storage/".
//
// GET "/storage/<path>" reads an object without authentication. PUT
// "/storage/<path>" stores one, but only through a URL from UploadPresigned:
// such a URL carries its expiry and an HMAC signature over the path, the
// content type and the expiry, and the upload must send that content type.
// Stored bytes are never changed; a new upload replaces the whole entry.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "pkg/http/http.h"
#include "pkg/storage/store.h"
#include "pkg/storage/upload_signature.h"

namespace korvane::storage {

// The largest body a PUT to the memory store may carry (100 MiB).
inline constexpr size_t kMaxPutBytes = size_t{100} << 20;

struct MemoryStoreOptions {
  // The prefix of every URL handed out, e.g. "http://localhost:8001/storage";
  // a trailing "/" is dropped.
  std::string base_url;
  Clock clock = SystemClock();
  size_t max_put_bytes = kMaxPutBytes;
};

class MemoryStore final : public Store {
 public:
  explicit MemoryStore(MemoryStoreOptions options);

  // A missing path is no error.
  Error Delete(const Context& ctx, std::string_view path) override;
  // The URL of a stored object; ErrObjectNotExist when nothing is stored.
  Result<std::string> GetURL(const Context& ctx, std::string_view path) override;
  // Sorted by path.
  Result<std::vector<MediaObject>> List(const Context& ctx, std::string_view prefix) override;
  // Never fails.
  Result<std::string> Upload(const Context& ctx, std::string_view path, std::string data,
                             std::string_view content_type) override;
  // The object's URL with "?expires=<unix seconds>&signature=<hex>" added.
  Result<PresignedUpload> UploadPresigned(const Context& ctx, std::string_view path,
                                          std::string_view content_type) override;

  // Serves GET and PUT below "/storage/" (mount it for every method). A PUT
  // moves the request body into the store, so the bytes are held once.
  void ServeHTTP(http::ResponseWriter& w, http::Request& r);

  const std::string& base_url() const { return base_url_; }

 private:
  struct Entry {
    std::shared_ptr<const std::string> data;
    std::string content_type;
    Time created_at;
  };

  std::string ObjectURL(std::string_view path) const;
  void Put(std::string_view path, std::shared_ptr<const std::string> data, std::string_view content_type);
  void ServeGet(http::ResponseWriter& w, const std::string& path);
  void ServePut(http::ResponseWriter& w, http::Request& r, const std::string& path);

  std::string base_url_;
  Clock clock_;
  size_t max_put_bytes_;
  UploadSigner signer_;

  mutable std::shared_mutex mu_;
  std::map<std::string, Entry, std::less<>> objects_;
};

}  // namespace korvane::storage

// MemoryStore: the object store of development mode, a map in process memory
// that the service serves itself over HTTP under "/storage/".
//
// GET "/storage/<path>" reads an object without authentication. PUT
// "/storage/<path>" stores one, but only through a URL from UploadPresigned:
// such a URL carries its expiry and an HMAC signature over the path, the
// content type and the expiry, and the upload must send that content type.
// Stored bytes are never changed; a new upload replaces the whole entry.
//
// Every answer under "/storage/" is inert on the service's origin: it
// carries "X-Content-Type-Options: nosniff" and "Content-Security-Policy:
// sandbox" (an uploaded SVG or PDF cannot run script there), and a stored
// object that is not an image, a video or audio is sent as an attachment.
//
// The whole store holds at most max_total_bytes; an upload that would pass
// it is refused (507 "storage full" over HTTP, ErrStorageFull from Upload).
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "pkg/http/http.h"
#include "pkg/storage/store.h"
#include "pkg/storage/upload_signature.h"

namespace korvane::storage {

// The largest body a PUT to the memory store may carry (100 MiB).
inline constexpr size_t kMaxPutBytes = size_t{100} << 20;
// The default budget of the whole store (2 GiB).
inline constexpr size_t kDefaultMemoryMaxBytes = size_t{2} << 30;

struct MemoryStoreOptions {
  // The prefix of every URL handed out, e.g. "http://localhost:8001/storage";
  // a trailing "/" is dropped.
  std::string base_url;
  Clock clock = SystemClock();
  size_t max_put_bytes = kMaxPutBytes;
  size_t max_total_bytes = kDefaultMemoryMaxBytes;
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
  // Fails with ErrStorageFull when the store would pass its budget.
  Result<std::string> Upload(const Context& ctx, std::string_view path, std::string data,
                             std::string_view content_type) override;
  // The object's URL with "?expires=<unix seconds>&signature=<hex>" added.
  Result<PresignedUpload> UploadPresigned(const Context& ctx, std::string_view path,
                                          std::string_view content_type) override;

  // Serves GET and PUT below "/storage/" (mount it for every method). A PUT
  // moves the request body into the store, so the bytes are held once.
  void ServeHTTP(http::ResponseWriter& w, http::Request& r);

  // The server's pre-body check for "/storage/" (http::ServerOptions::
  // read_body): true only for a PUT that ServeHTTP would accept as far as its
  // head tells (signature, expiry, declared length, room left). Any other
  // request is answered from its head; requests other than PUT have no use
  // for a body.
  bool ReadsBody(const http::Request& r) const;

  const std::string& base_url() const { return base_url_; }
  // Bytes held by all stored objects together.
  size_t total_bytes() const;

 private:
  struct Entry {
    std::shared_ptr<const std::string> data;
    std::string content_type;
    Time created_at;
  };

  // Why a PUT of `size` bytes would be refused; nullopt when it would not.
  struct Refusal {
    int status;
    std::string_view message;
  };
  std::optional<Refusal> RefusePut(const http::Request& r, std::string_view path, size_t size) const;

  std::string ObjectURL(std::string_view path) const;
  Error Put(std::string_view path, std::shared_ptr<const std::string> data, std::string_view content_type);
  void ServeGet(http::ResponseWriter& w, const std::string& path);
  void ServePut(http::ResponseWriter& w, http::Request& r, const std::string& path);

  std::string base_url_;
  Clock clock_;
  size_t max_put_bytes_;
  size_t max_total_bytes_;
  UploadSigner signer_;

  mutable std::shared_mutex mu_;
  std::map<std::string, Entry, std::less<>> objects_;
  size_t total_bytes_ = 0;  // guarded by mu_
};

}  // namespace korvane::storage

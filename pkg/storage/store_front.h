// StoreFront: the HTTP face of a store that the service serves itself under
// "/storage/" (the memory store and the disk store), so that both answer
// alike and check uploads the same way.
//
// GET "/storage/<path>" reads an object without authentication. PUT
// "/storage/<path>" stores one, but only through a URL from Presign: such a
// URL carries its expiry and an HMAC signature over the path, the content
// type and the expiry, and the upload must send that content type. Any other
// method answers 405.
//
// Every answer is inert on the service's origin: "X-Content-Type-Options:
// nosniff" and "Content-Security-Policy: sandbox" (an uploaded SVG or PDF
// cannot run script there), and an object that is not an image, a video or
// audio is sent as an attachment.
//
// An upload is judged from its head before any body byte is read (ReadsBody,
// the server's pre-body check): a missing, wrong or expired signature is 403,
// a declared length over max_put_bytes is 413 "file too large (max 100MB)",
// and a store without room is 507 "storage full"; the body of a refused
// upload is never read.
//
// Holds a reference to the store behind it, which must outlive it.
// Immutable; safe to use from any thread when the store is.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"
#include "pkg/http/http.h"
#include "pkg/storage/store.h"
#include "pkg/storage/upload_signature.h"

namespace korvane::storage {

// The largest body a signed upload may carry (100 MiB), and the answer to a
// larger one (413), whether declared or found while a chunked body is read.
inline constexpr size_t kMaxPutBytes = size_t{100} << 20;
inline constexpr std::string_view kFileTooLargeText = "file too large (max 100MB)";

// One stored object as the front sends it.
struct ServedObject {
  std::shared_ptr<const std::string> data;
  std::string content_type;
};

// What a store served by a StoreFront provides.
class ServedObjects {
 public:
  virtual ~ServedObjects() = default;
  // False for a path the store refuses outright (answered 400 "invalid path").
  virtual bool ValidPath(std::string_view path) const = 0;
  // ErrObjectNotExist when nothing is stored (404); any other error is 500
  // "read failed".
  virtual Result<ServedObject> ReadObject(std::string_view path) const = 0;
  // False when `size` bytes stored at `path` would pass the store's budget.
  virtual bool HasRoom(std::string_view path, size_t size) const = 0;
  // ErrStorageFull is 507 "storage full"; any other error 500 "write failed".
  virtual Error WriteObject(std::string_view path, std::string data, std::string_view content_type) = 0;
};

struct StoreFrontOptions {
  Clock clock = SystemClock();
  size_t max_put_bytes = kMaxPutBytes;
};

class StoreFront {
 public:
  StoreFront(ServedObjects& objects, const UploadSigner::Key& key, StoreFrontOptions options);

  // The upload of `path` with `content_type` (empty: application/octet-stream)
  // through `object_url`, valid for kPresignedUploadTTL.
  PresignedUpload Presign(std::string_view object_url, std::string_view path, std::string_view content_type) const;

  // Serves every method below "/storage/" (mount it for all of them). A PUT
  // moves the request body into the store.
  void ServeHTTP(http::ResponseWriter& w, http::Request& r) const;

  // The server's pre-body check for "/storage/": true only for a PUT that
  // ServeHTTP would accept as far as its head tells (path, signature, expiry,
  // declared length, room left). Any other request is answered from its
  // head; requests other than PUT have no use for a body.
  bool ReadsBody(const http::Request& r) const;

 private:
  // Why a PUT of `size` bytes would be refused; nullopt when it would not.
  struct Refusal {
    int status;
    std::string_view message;
  };
  std::optional<Refusal> RefusePut(const http::Request& r, std::string_view path, size_t size) const;
  void ServeGet(http::ResponseWriter& w, std::string_view path) const;
  void ServePut(http::ResponseWriter& w, http::Request& r, std::string_view path) const;

  ServedObjects& objects_;
  UploadSigner signer_;
  Clock clock_;
  size_t max_put_bytes_;
};

}  // namespace korvane::storage

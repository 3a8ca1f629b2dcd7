// Store: where the bytes of media files live, and the URLs through which
// clients read them and upload them straight to the store.
//
// Object paths are slash-separated names ("media/usr_1/<uuid>/a.png") used
// unchanged as object names; callers compose them. Two implementations sit
// behind the port: GCSStore (a Cloud Storage bucket) and MemoryStore (a map
// that the service serves itself under "/storage/").
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"

namespace korvane::storage {

using Time = std::chrono::system_clock::time_point;
// The wall clock of a store; tests fix it.
using Clock = std::function<Time()>;
inline Clock SystemClock() {
  return [] { return std::chrono::system_clock::now(); };
}

// How long a presigned upload URL stays valid.
inline constexpr std::chrono::minutes kPresignedUploadTTL{15};

// What a client needs to send one file straight to the store.
struct PresignedUpload {
  std::string url{};
  // Headers the upload must carry: exactly "Content-Type".
  std::map<std::string, std::string> headers{};
  std::string method{};  // "PUT"
  Time expires{};
};

// One stored object as List reports it.
struct MediaObject {
  std::string path{};
  std::string url{};  // a read URL, as GetURL makes it
  std::string content_type{};
  int64_t size = 0;
  Time created_at{};
};

// What is stored under one path, as the store itself reports it.
struct ObjectInfo {
  std::string content_type{};
  int64_t size = 0;
};

// Implementations are safe for concurrent use.
class Store {
 public:
  virtual ~Store() = default;

  virtual Error Delete(const Context& ctx, std::string_view path) = 0;
  // A URL that reads the object.
  virtual Result<std::string> GetURL(const Context& ctx, std::string_view path) = 0;
  // The stored object's content type and size; ErrObjectNotExist when
  // nothing is stored at the path.
  virtual Result<ObjectInfo> Stat(const Context& ctx, std::string_view path) = 0;
  // Every object whose path begins with prefix ("" lists all).
  virtual Result<std::vector<MediaObject>> List(const Context& ctx, std::string_view prefix) = 0;
  // Stores data under path (replacing what was there) and returns a read URL.
  // Pass the bytes with std::move when the buffer is no longer needed.
  virtual Result<std::string> Upload(const Context& ctx, std::string_view path, std::string data,
                                     std::string_view content_type) = 0;
  // A URL through which a client can PUT the object itself within
  // kPresignedUploadTTL, with content_type bound to it. Stores nothing.
  virtual Result<PresignedUpload> UploadPresigned(const Context& ctx, std::string_view path,
                                                  std::string_view content_type) = 0;
};

}  // namespace korvane::storage

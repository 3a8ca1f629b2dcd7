// MemoryStore: the object store of development mode, a map in process memory
// that the service serves itself over HTTP under "/storage/".
//
// Over HTTP it answers as every served store does (see store_front.h):
// GET reads, PUT stores only through a URL from UploadPresigned, answers are
// inert, uploads are judged from their head. Stored bytes are never changed;
// a new upload replaces the whole entry.
//
// The whole store holds at most max_total_bytes; an upload that would pass
// it is refused (507 "storage full" over HTTP, ErrStorageFull from Upload).
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "pkg/http/http.h"
#include "pkg/storage/store.h"
#include "pkg/storage/store_front.h"

namespace korvane::storage {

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

class MemoryStore final : public Store, private ServedObjects {
 public:
  explicit MemoryStore(MemoryStoreOptions options);

  // A missing path is no error.
  Error Delete(const Context& ctx, std::string_view path) override;
  // The URL of a stored object; ErrObjectNotExist when nothing is stored.
  Result<std::string> GetURL(const Context& ctx, std::string_view path) override;
  Result<ObjectInfo> Stat(const Context& ctx, std::string_view path) override;
  // Sorted by path.
  Result<std::vector<MediaObject>> List(const Context& ctx, std::string_view prefix) override;
  // Fails with ErrStorageFull when the store would pass its budget.
  Result<std::string> Upload(const Context& ctx, std::string_view path, std::string data,
                             std::string_view content_type) override;
  // The object's URL with "?expires=<unix seconds>&signature=<hex>" added.
  Result<PresignedUpload> UploadPresigned(const Context& ctx, std::string_view path,
                                          std::string_view content_type) override;

  // Serves every method below "/storage/" (StoreFront::ServeHTTP). A PUT
  // moves the request body into the store, so the bytes are held once.
  void ServeHTTP(http::ResponseWriter& w, http::Request& r) { front_.ServeHTTP(w, r); }
  // The server's pre-body check for "/storage/" (StoreFront::ReadsBody).
  bool ReadsBody(const http::Request& r) const { return front_.ReadsBody(r); }

  const std::string& base_url() const { return base_url_; }
  // Bytes held by all stored objects together.
  size_t total_bytes() const;

 private:
  struct Entry {
    std::shared_ptr<const std::string> data;
    std::string content_type;
    Time created_at;
  };

  // ServedObjects: any path names an object; room is the byte budget.
  bool ValidPath(std::string_view) const override { return true; }
  Result<ServedObject> ReadObject(std::string_view path) const override;
  bool HasRoom(std::string_view path, size_t size) const override;
  Error WriteObject(std::string_view path, std::string data, std::string_view content_type) override;

  std::string ObjectURL(std::string_view path) const;
  Error Put(std::string_view path, std::shared_ptr<const std::string> data, std::string_view content_type);
  // How many bytes may be stored at `path`: what is left of the budget plus
  // what the object there now holds, which an upload replaces. Requires mu_.
  size_t RoomAt(std::string_view path) const;

  std::string base_url_;
  Clock clock_;
  size_t max_total_bytes_;
  StoreFront front_;

  mutable std::shared_mutex mu_;
  std::map<std::string, Entry, std::less<>> objects_;
  size_t total_bytes_ = 0;  // guarded by mu_
};

}  // namespace korvane::storage

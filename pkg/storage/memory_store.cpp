/*
 * Holds objects in a sorted map and counts their bytes against a fixed budget. Upload and the
 * front's WriteObject both end in Put, which checks the room, adjusts the count and changes the
 * map under one exclusive lock. Readers take the shared lock and hand out the bytes by shared
 * pointer, so an answer being sent keeps its data when the object is replaced or deleted.
 */
#include "pkg/storage/memory_store.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "pkg/storage/errors.h"
#include "pkg/storage/url_escape.h"

namespace korvane::storage {

// Members are initialized in declaration order, so clock_ copies the clock before front_ takes it
// by move. mu_ and objects_ come after front_, whose constructor may therefore keep *this but not
// call into it.
MemoryStore::MemoryStore(MemoryStoreOptions options)
    : base_url_(std::move(options.base_url)),
      clock_(options.clock),
      max_total_bytes_(options.max_total_bytes),
      // The key lives only as long as the process, like the objects it guards.
      front_(*this, UploadSigner::RandomKey(),
             StoreFrontOptions{.clock = std::move(options.clock), .max_put_bytes = options.max_put_bytes}) {
  while (base_url_.ends_with('/')) base_url_.pop_back();
}

std::string MemoryStore::ObjectURL(std::string_view path) const {
  return fmt::format("{}/{}", base_url_, EscapePath(path));
}

size_t MemoryStore::RoomAt(std::string_view path) const {
  auto it = objects_.find(path);
  // With a budget of 40 and two objects of 16, a new path has 40 - 32 = 8 bytes of room, and
  // either existing path has 40 - 16 = 24.
  const size_t kept = total_bytes_ - (it == objects_.end() ? 0 : it->second.data->size());
  return max_total_bytes_ - std::min(kept, max_total_bytes_);
}

Error MemoryStore::Put(std::string_view path, std::shared_ptr<const std::string> data, std::string_view content_type) {
  Entry entry{.data = std::move(data), .content_type = std::string(content_type), .created_at = clock_()};
  std::shared_ptr<const std::string> replaced;
  std::unique_lock lock(mu_);
  // Refused before anything changes, so the object already at the path stays whole.
  if (entry.data->size() > RoomAt(path)) return ErrStorageFull;
  auto it = objects_.find(path);
  // Must come before the move below, which leaves the old entry's data pointer null.
  total_bytes_ = total_bytes_ - (it == objects_.end() ? 0 : it->second.data->size()) + entry.data->size();
  if (it == objects_.end()) {
    objects_.emplace(std::string(path), std::move(entry));
  } else {
    replaced = std::move(it->second.data);  // freed after the lock is released
    it->second = std::move(entry);
  }
  return Error();
}

size_t MemoryStore::total_bytes() const {
  std::shared_lock lock(mu_);
  return total_bytes_;
}

Error MemoryStore::Delete(const Context&, std::string_view path) {
  // Declared ahead of the lock and so destroyed after it: a large object is freed without holding
  // up other callers.
  std::shared_ptr<const std::string> removed;
  std::unique_lock lock(mu_);
  auto it = objects_.find(path);
  if (it != objects_.end()) {
    total_bytes_ -= it->second.data->size();
    removed = std::move(it->second.data);
    objects_.erase(it);
  }
  return Error();
}

Result<std::string> MemoryStore::GetURL(const Context&, std::string_view path) {
  {
    std::shared_lock lock(mu_);
    if (!objects_.contains(path)) {
      return Fail(Error(fmt::format("storage: object not found: {}", path), {ErrObjectNotExist}));
    }
  }
  return ObjectURL(path);
}

Result<ObjectInfo> MemoryStore::Stat(const Context&, std::string_view path) {
  std::shared_lock lock(mu_);
  auto it = objects_.find(path);
  if (it == objects_.end()) {
    return Fail(Error(fmt::format("storage: object not found: {}", path), {ErrObjectNotExist}));
  }
  return ObjectInfo{.content_type = it->second.content_type, .size = static_cast<int64_t>(it->second.data->size())};
}

Result<std::vector<MediaObject>> MemoryStore::List(const Context&, std::string_view prefix) {
  std::vector<MediaObject> out;
  std::shared_lock lock(mu_);
  // Keys with a common prefix lie next to each other in the sorted map, so the walk ends at the
  // first key without it. An empty prefix lists everything.
  for (auto it = objects_.lower_bound(prefix); it != objects_.end() && it->first.starts_with(prefix); ++it) {
    const Entry& entry = it->second;
    out.push_back(MediaObject{.path = it->first,
                              .url = ObjectURL(it->first),
                              .content_type = entry.content_type,
                              .size = static_cast<int64_t>(entry.data->size()),
                              .created_at = entry.created_at});
  }
  return out;
}

Result<std::string> MemoryStore::Upload(const Context&, std::string_view path, std::string data,
                                        std::string_view content_type) {
  if (Error err = Put(path, std::make_shared<const std::string>(std::move(data)), content_type)) {
    return Fail(errors::Wrap("storage: {}", err));
  }
  return ObjectURL(path);
}

Result<PresignedUpload> MemoryStore::UploadPresigned(const Context&, std::string_view path,
                                                     std::string_view content_type) {
  return front_.Presign(ObjectURL(path), path, content_type);
}

Result<ServedObject> MemoryStore::ReadObject(std::string_view path) const {
  std::shared_lock lock(mu_);
  auto it = objects_.find(path);
  if (it == objects_.end()) return Fail(ErrObjectNotExist);
  return ServedObject{.data = it->second.data, .content_type = it->second.content_type};
}

bool MemoryStore::HasRoom(std::string_view path, size_t size) const {
  std::shared_lock lock(mu_);
  // True only for this moment, since the lock is gone on return. Put checks again under its own
  // lock.
  return size <= RoomAt(path);
}

Error MemoryStore::WriteObject(std::string_view path, std::string data, std::string_view content_type) {
  return Put(path, std::make_shared<const std::string>(std::move(data)), content_type);
}

}  // namespace korvane::storage

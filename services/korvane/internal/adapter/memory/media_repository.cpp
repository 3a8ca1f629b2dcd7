/*
 * Keeps media records in a map ordered by id, plus an index from path to id that the writes keep
 * in step with it. A soft delete only stamps the record: reads and listings skip it, while it
 * keeps its id and path until it is replaced or hard-deleted. Listing filters, sorts and pages
 * under the shared lock.
 */
#include "services/korvane/internal/adapter/memory/media_repository.h"

#include <algorithm>
#include <mutex>

#include "services/korvane/internal/domain/errors.h"

namespace korvane::adapter::memory {

using domain::MediaObject;
using domain::MediaObjectID;

namespace {

constexpr int kDefaultPageSize = 50;

}  // namespace

Error MediaRepository::Create(const Context&, const MediaObject& object) {
  std::unique_lock lock(mu_);
  // A record that changes its path must give up its old index entry, or the old path would still
  // lead to it. If m1 moves from a to b, the entry for a goes here and b is set below.
  if (auto old = objects_.find(object.id); old != objects_.end() && old->second.path != object.path) {
    auto index = by_path_.find(old->second.path);
    if (index != by_path_.end() && index->second == object.id) by_path_.erase(index);
  }
  // One record per path: a record under the same path is replaced, as the
  // unique path column of the database would refuse a second one.
  if (auto same_path = by_path_.find(object.path); same_path != by_path_.end() && same_path->second != object.id) {
    // Only the record needs erasing: its index entry has this same path and is overwritten below.
    objects_.erase(same_path->second);
  }
  objects_[object.id] = object;
  by_path_[object.path] = object.id;
  return {};
}

Result<MediaObject> MediaRepository::Get(const Context&, const MediaObjectID& id) {
  std::shared_lock lock(mu_);
  auto it = objects_.find(id);
  // A soft-deleted record looks the same to the caller as one that never existed.
  if (it == objects_.end() || it->second.IsDeleted()) return Fail(domain::ErrNotFound);
  return it->second;
}

Result<MediaObject> MediaRepository::GetByPath(const Context&, std::string_view path) {
  std::shared_lock lock(mu_);
  auto index = by_path_.find(std::string(path));
  if (index == by_path_.end()) return Fail(domain::ErrNotFound);
  auto it = objects_.find(index->second);
  if (it == objects_.end() || it->second.IsDeleted()) return Fail(domain::ErrNotFound);
  return it->second;
}

Error MediaRepository::HardDelete(const Context&, const MediaObjectID& id) {
  std::unique_lock lock(mu_);
  auto it = objects_.find(id);
  if (it == objects_.end()) return domain::ErrNotFound;
  auto index = by_path_.find(it->second.path);
  // The entry is removed only if it names this record, so another record's path is left alone.
  if (index != by_path_.end() && index->second == id) by_path_.erase(index);
  objects_.erase(it);
  return {};
}

Result<port::MediaPage> MediaRepository::ListByUser(const Context&, const domain::UserID& user,
                                                    const port::ListMediaOptions& options) {
  // Pointers avoid copying records that the page leaves out. They stay valid because the lock is
  // held until the chosen ones have been copied.
  std::vector<const MediaObject*> matches;
  port::MediaPage page;
  std::shared_lock lock(mu_);
  for (const auto& [id, object] : objects_) {
    if (object.user_id != user || object.IsDeleted()) continue;
    if (!object.content_type.starts_with(options.content_type_prefix)) continue;
    matches.push_back(&object);
  }
  // Newest first; objects_ is in id order, so equal times keep it.
  std::stable_sort(matches.begin(), matches.end(),
                   [](const MediaObject* a, const MediaObject* b) { return a->created_at > b->created_at; });
  // Counts all matches, not just those on the page.
  page.total = static_cast<int64_t>(matches.size());
  // A negative offset counts as 0, and one past the end is cut to the number of matches, giving an
  // empty page.
  size_t offset = std::min(static_cast<size_t>(std::max(options.offset, 0)), matches.size());
  size_t limit = static_cast<size_t>(options.limit < 1 ? kDefaultPageSize : options.limit);
  // Taking the minimum with what is left keeps the sum from overflowing for a huge limit. With 3
  // matches, offset 2 and limit 2, end is 2 + min(2, 1) = 3.
  size_t end = offset + std::min(limit, matches.size() - offset);
  page.items.reserve(end - offset);
  for (size_t i = offset; i < end; ++i) page.items.push_back(*matches[i]);
  return page;
}

Error MediaRepository::SoftDelete(const Context&, const MediaObjectID& id) {
  std::unique_lock lock(mu_);
  auto it = objects_.find(id);
  if (it == objects_.end()) return domain::ErrNotFound;
  // The path index is left alone, so HardDelete can still clean up both maps.
  it->second.deleted_at = clock_();
  return {};
}

}  // namespace korvane::adapter::memory

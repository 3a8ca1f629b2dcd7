// Storage of media object records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "services/korvane/internal/domain/media.h"

namespace korvane::port {

struct ListMediaOptions {
  std::string content_type_prefix;  // when non-empty, only matching content types
  int limit = 0;                    // 50 when zero or negative
  int offset = 0;
};

struct MediaPage {
  std::vector<domain::MediaObject> items;
  int64_t total = 0;  // matching objects before paging
};

// Implementations are safe for concurrent use and hand out copies.
class MediaRepository {
 public:
  virtual ~MediaRepository() = default;

  // Stores the object and indexes it by path.
  virtual Error Create(const Context& ctx, const domain::MediaObject& object) = 0;
  // ErrNotFound when missing or soft-deleted.
  virtual Result<domain::MediaObject> Get(const Context& ctx, const domain::MediaObjectID& id) = 0;
  virtual Result<domain::MediaObject> GetByPath(const Context& ctx, std::string_view path) = 0;
  // Removes the record; ErrNotFound when missing.
  virtual Error HardDelete(const Context& ctx, const domain::MediaObjectID& id) = 0;
  // The user's objects that are not soft-deleted, newest first.
  virtual Result<MediaPage> ListByUser(const Context& ctx, const domain::UserID& user,
                                       const ListMediaOptions& options) = 0;
  // Stamps the deletion time; ErrNotFound when missing (relational: also when
  // already deleted).
  virtual Error SoftDelete(const Context& ctx, const domain::MediaObjectID& id) = 0;
};

}  // namespace korvane::port

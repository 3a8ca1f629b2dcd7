// A file in the object store registered to its owner.
#pragma once

#include <cstdint>
#include <string>

#include "services/korvane/internal/domain/ids.h"
#include "services/korvane/internal/domain/time.h"

namespace korvane::domain {

struct MediaObject {
  MediaObjectID id{};
  UserID user_id{}; // the owner
  std::string path{};
  std::string filename{};
  std::string content_type{};
  int64_t size = 0;
  std::string generation_job_id{}; // empty for uploads
  OptionalTime deleted_at{};      // set by a soft delete
  Time created_at{};
  Time updated_at{};

  bool IsDeleted() const { return deleted_at.has_value(); }
};

}  // namespace korvane::domain

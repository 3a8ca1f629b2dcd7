// The sample resource. Its constructor and update rule belong to the example
// service.
#pragma once

#include <cstddef>
#include <string>

#include "services/korvane/internal/domain/ids.h"
#include "services/korvane/internal/domain/time.h"

namespace korvane::domain {

inline constexpr size_t MinExampleNameLen = 1;    // characters
inline constexpr size_t MaxExampleNameLen = 100;  // characters
inline constexpr size_t MaxDescriptionLen = 500;  // characters

struct Example {
  ExampleID id{};
  std::string name{};
  std::string description{};
  Time created_at{};
  Time updated_at{};
};

}  // namespace korvane::domain

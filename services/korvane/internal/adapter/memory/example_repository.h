// The sample resource in process memory. Used in both modes: examples are
// never persisted, so the store starts empty at every start.
#pragma once

#include <shared_mutex>
#include <unordered_map>

#include "services/korvane/internal/port/example_repository.h"

namespace korvane::adapter::memory {

class ExampleRepository final : public port::ExampleRepository {
 public:
  // Stores a copy, replacing a record with the same id.
  Error Create(const Context& ctx, const domain::Example& example) override;
  Error Delete(const Context& ctx, const domain::ExampleID& id) override;
  // Byte-for-byte, case-sensitive.
  Result<bool> ExistsByName(const Context& ctx, std::string_view name) override;
  Result<domain::Example> Get(const Context& ctx, const domain::ExampleID& id) override;
  Result<std::vector<domain::Example>> List(const Context& ctx) override;
  Error Update(const Context& ctx, const domain::Example& example) override;

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<domain::ExampleID, domain::Example> examples_;
};

}  // namespace korvane::adapter::memory

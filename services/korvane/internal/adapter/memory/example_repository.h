// The sample resource in process memory. Used in both modes: examples are
// never persisted, so the store starts empty at every start. Its writes are
// open to anonymous callers (unless AUTH_ENABLED), so it holds at most a
// configured number of records.
#pragma once

#include <shared_mutex>
#include <unordered_map>

#include "services/korvane/internal/port/example_repository.h"

namespace korvane::adapter::memory {

inline constexpr size_t kDefaultMaxExamples = 1000;

class ExampleRepository final : public port::ExampleRepository {
 public:
  explicit ExampleRepository(size_t max_records = kDefaultMaxExamples) : max_records_(max_records) {}

  // Stores a copy, replacing a record with the same id. ErrExampleStoreFull
  // when a new record would pass the store's maximum.
  Error Create(const Context& ctx, const domain::Example& example) override;
  Error Delete(const Context& ctx, const domain::ExampleID& id) override;
  // Byte-for-byte, case-sensitive.
  Result<bool> ExistsByName(const Context& ctx, std::string_view name) override;
  Result<domain::Example> Get(const Context& ctx, const domain::ExampleID& id) override;
  Result<std::vector<domain::Example>> List(const Context& ctx) override;
  Error Update(const Context& ctx, const domain::Example& example) override;

 private:
  const size_t max_records_;
  mutable std::shared_mutex mu_;
  std::unordered_map<domain::ExampleID, domain::Example> examples_;
};

}  // namespace korvane::adapter::memory

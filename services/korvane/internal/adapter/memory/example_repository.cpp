/*
 * Keeps example records in a map by id, with shared locks for reads and exclusive ones for writes.
 * Records are copied in and out, so callers never hold a reference into the map. Only Create can
 * add an entry, which makes it the one place that checks the maximum.
 */
#include "services/korvane/internal/adapter/memory/example_repository.h"

#include <mutex>

#include "services/korvane/internal/domain/errors.h"

namespace korvane::adapter::memory {

using domain::ErrExampleNotFound;
using domain::Example;
using domain::ExampleID;

Error ExampleRepository::Create(const Context&, const Example& example) {
  std::unique_lock lock(mu_);
  // A full store still accepts a replacement: with a maximum of 1000 and 1000 records, a known id
  // passes and a new one is refused.
  if (examples_.size() >= max_records_ && !examples_.contains(example.id)) return domain::ErrExampleStoreFull;
  examples_[example.id] = example;
  return {};
}

Error ExampleRepository::Delete(const Context&, const ExampleID& id) {
  std::unique_lock lock(mu_);
  if (examples_.erase(id) == 0) return ErrExampleNotFound;
  return {};
}

Result<bool> ExampleRepository::ExistsByName(const Context&, std::string_view name) {
  std::shared_lock lock(mu_);
  // Names have no index and Create doesn't keep them unique, so this scans until the first match.
  for (const auto& [id, example] : examples_) {
    if (example.name == name) return true;
  }
  return false;
}

Result<Example> ExampleRepository::Get(const Context&, const ExampleID& id) {
  std::shared_lock lock(mu_);
  auto it = examples_.find(id);
  if (it == examples_.end()) return Fail(ErrExampleNotFound);
  return it->second;
}

Result<std::vector<Example>> ExampleRepository::List(const Context&) {
  std::shared_lock lock(mu_);
  std::vector<Example> out;
  out.reserve(examples_.size());
  // The order is the hash map's and may change between calls.
  for (const auto& [id, example] : examples_) out.push_back(example);
  return out;
}

Error ExampleRepository::Update(const Context&, const Example& example) {
  std::unique_lock lock(mu_);
  auto it = examples_.find(example.id);
  if (it == examples_.end()) return ErrExampleNotFound;
  it->second = example;
  return {};
}

}  // namespace korvane::adapter::memory

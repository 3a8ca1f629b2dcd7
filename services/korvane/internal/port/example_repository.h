// Storage of the sample resource.
#pragma once

#include <string_view>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "services/korvane/internal/domain/example.h"

namespace korvane::port {

// Implementations are safe for concurrent use and hand out copies.
class ExampleRepository {
 public:
  virtual ~ExampleRepository() = default;

  virtual Error Create(const Context& ctx, const domain::Example& example) = 0;
  // ErrExampleNotFound when missing.
  virtual Error Delete(const Context& ctx, const domain::ExampleID& id) = 0;
  // Exact match on the name.
  virtual Result<bool> ExistsByName(const Context& ctx, std::string_view name) = 0;
  // ErrExampleNotFound when missing.
  virtual Result<domain::Example> Get(const Context& ctx, const domain::ExampleID& id) = 0;
  // Every example, in no defined order.
  virtual Result<std::vector<domain::Example>> List(const Context& ctx) = 0;
  // ErrExampleNotFound when missing.
  virtual Error Update(const Context& ctx, const domain::Example& example) = 0;
};

}  // namespace korvane::port

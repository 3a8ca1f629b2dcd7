// ExampleService: the rules of the sample resource. Names are unique (exact,
// case-sensitive comparison), 1 to 100 characters long, descriptions at most
// 500; characters are Unicode code points. Every change is logged.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/logging/logger.h"
#include "services/korvane/internal/domain/example.h"
#include "services/korvane/internal/domain/time.h"
#include "services/korvane/internal/port/example_repository.h"

namespace korvane::service {

// A new example created and updated at `now` (UTC). ErrInvalidExampleName
// when the name or the description is outside its limits.
Result<domain::Example> NewExample(domain::ExampleID id, std::string name, std::string description,
                                   domain::Time now);

// Replaces the name and the description and moves `updated_at` to `now`;
// `created_at` stays. ErrInvalidExampleName, leaving the example unchanged,
// when a value is outside its limits.
Error UpdateExample(domain::Example& example, std::string name, std::string description, domain::Time now);

class ExampleService {
 public:
  struct CreateInput {
    std::string name{};
    std::string description{};
  };
  // Both fields are replaced: an empty description clears it.
  struct UpdateInput {
    std::string name{};
    std::string description{};
  };

  ExampleService(std::shared_ptr<port::ExampleRepository> repo, const logging::Logger& logger,
                 domain::Clock clock = domain::SystemClock());

  Result<std::vector<domain::Example>> List(const Context& ctx) const;
  Result<domain::Example> Get(const Context& ctx, const domain::ExampleID& id) const;
  // ErrDuplicateExample when the name is taken. The id is a new random UUID.
  Result<domain::Example> Create(const Context& ctx, CreateInput input) const;
  // ErrExampleNotFound for an unknown id; ErrDuplicateExample when the new
  // name belongs to another example (keeping the current name never conflicts).
  Result<domain::Example> Update(const Context& ctx, const domain::ExampleID& id, UpdateInput input) const;
  // ErrExampleNotFound for an unknown id.
  Error Delete(const Context& ctx, const domain::ExampleID& id) const;

 private:
  std::shared_ptr<port::ExampleRepository> repo_;
  logging::Logger logger_;
  domain::Clock clock_;
};

}  // namespace korvane::service

/*
 * Keeps the rules for examples and runs every operation on them against a repository. The two free
 * functions check and build plain values, while the service methods add the name lookups, the
 * clock, the new id and the log. A change passes through lookup, check, write and log in that
 * order, and the first error ends it, so a log record follows only a write the repository
 * accepted.
 */
#include "services/korvane/internal/service/example_service.h"

#include <utility>

#include <fmt/format.h>

#include "pkg/uuid/uuid.h"
#include "services/korvane/internal/domain/errors.h"

namespace korvane::service {

using domain::ErrDuplicateExample;
using domain::ErrExampleNotFound;
using domain::ErrInvalidExampleName;
using domain::Example;
using domain::ExampleID;

namespace {

// The number of code points in UTF-8 text; a byte that does not belong to a
// well-formed sequence counts as one.
size_t CountCodePoints(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) {
    auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte announces the sequence length: 0xC3, which starts "é", gives 2 and 0xE2, which
    // starts "€", gives 3. A continuation byte found in this position, such as 0xA9, gives 1.
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    size_t k = 1;
    while (k < length && i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80) ++k;
    // A cut-off sequence advances by one byte only, so its remaining bytes are counted singly: a
    // final E2 82 announces 3 bytes, finds 2, and adds two to the count.
    i += (k == length) ? length : 1;
  }
  return count;
}

bool WithinLimits(std::string_view name, std::string_view description) {
  size_t name_length = CountCodePoints(name);
  return name_length >= domain::MinExampleNameLen && name_length <= domain::MaxExampleNameLen &&
         CountCodePoints(description) <= domain::MaxDescriptionLen;
}

}  // namespace

Result<Example> NewExample(ExampleID id, std::string name, std::string description, domain::Time now) {
  // An overlong description gives the same error as a bad name.
  if (!WithinLimits(name, description)) return Fail(ErrInvalidExampleName);
  return Example{
      .id = std::move(id),
      .name = std::move(name),
      .description = std::move(description),
      .created_at = now,
      .updated_at = now,
  };
}

Error UpdateExample(Example& example, std::string name, std::string description, domain::Time now) {
  // Both values are checked before the first assignment, which is what leaves the example whole on
  // failure.
  if (!WithinLimits(name, description)) return ErrInvalidExampleName;
  example.name = std::move(name);
  example.description = std::move(description);
  example.updated_at = now;
  return {};
}

ExampleService::ExampleService(std::shared_ptr<port::ExampleRepository> repo, const logging::Logger& logger,
                               domain::Clock clock)
    : repo_(std::move(repo)), logger_(logger.WithService("ExampleService")), clock_(std::move(clock)) {}

Result<std::vector<Example>> ExampleService::List(const Context& ctx) const { return repo_->List(ctx); }

Result<Example> ExampleService::Get(const Context& ctx, const ExampleID& id) const { return repo_->Get(ctx, id); }

Result<Example> ExampleService::Create(const Context& ctx, CreateInput input) const {
  // The lookup needs `input.name` before it is moved below. It also runs before the length check,
  // so a repository error or a taken name is reported first.
  Result<bool> taken = repo_->ExistsByName(ctx, input.name);
  if (!taken) return Fail(taken.error());
  if (*taken) return Fail(ErrDuplicateExample);

  Result<Example> example =
      NewExample(ExampleID(uuid::NewUUID()), std::move(input.name), std::move(input.description), clock_());
  if (!example) return example;
  if (Error err = repo_->Create(ctx, *example)) return Fail(err);

  // The name is read from the example because `input.name` has been moved from.
  logger_.InfoContext(ctx, "example created", {{"id", example->id.String()}, {"name", example->name}});
  return example;
}

Result<Example> ExampleService::Update(const Context& ctx, const ExampleID& id, UpdateInput input) const {
  Result<Example> example = repo_->Get(ctx, id);
  if (!example) return example;

  // Without this condition the lookup would find the example's own name and refuse an update that
  // changes only the description.
  if (input.name != example->name) {
    Result<bool> taken = repo_->ExistsByName(ctx, input.name);
    if (!taken) return Fail(taken.error());
    if (*taken) return Fail(ErrDuplicateExample);
  }

  // This edits the local copy; the stored example changes only through the repository call that
  // follows.
  if (Error err = UpdateExample(*example, std::move(input.name), std::move(input.description), clock_())) {
    return Fail(err);
  }
  if (Error err = repo_->Update(ctx, *example)) return Fail(err);

  logger_.InfoContext(ctx, "example updated", {{"id", example->id.String()}, {"name", example->name}});
  return example;
}

Error ExampleService::Delete(const Context& ctx, const ExampleID& id) const {
  Result<Example> example = repo_->Get(ctx, id);
  if (!example) {
    // A not-found error that carries wrapping is replaced by the bare one, so callers can compare
    // it directly. Other errors go back as they came.
    if (errors::Is(example.error(), ErrExampleNotFound)) return ErrExampleNotFound;
    return example.error();
  }
  if (Error err = repo_->Delete(ctx, id)) return err;

  logger_.InfoContext(ctx, "example deleted", {{"id", id.String()}});
  return {};
}

}  // namespace korvane::service

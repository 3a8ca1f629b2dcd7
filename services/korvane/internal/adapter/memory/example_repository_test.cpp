/*
 * Walks one repository through the life of a single record, from the empty store to its deletion.
 * The steps build on each other: later checks rely on the name left by the last write. An Error
 * converts to true when it holds a failure, so ASSERT_FALSE and EXPECT_FALSE on one mean success.
 */
#include <gtest/gtest.h>

#include "services/korvane/internal/adapter/memory/example_repository.h"
#include "services/korvane/internal/domain/errors.h"

namespace korvane::adapter::memory {
namespace {

using domain::ErrExampleNotFound;
using domain::Example;
using domain::ExampleID;

const Context ctx;

TEST(MemoryExampleRepositoryTest, StoresCopiesAndReportsMissingRecords) {
  ExampleRepository repo;
  auto empty = repo.List(ctx);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  Example example{.id = ExampleID("a"), .name = "Alpha", .description = "first"};
  ASSERT_FALSE(repo.Create(ctx, example));
  // Changes the caller's object after Create; the stored name must stay "Alpha".
  example.name = "changed by the caller";
  EXPECT_EQ(repo.Get(ctx, ExampleID("a"))->name, "Alpha");
  // Writes to the temporary that Get returned, which must not reach the store either.
  repo.Get(ctx, ExampleID("a"))->name = "changed through a copy";
  EXPECT_EQ(repo.List(ctx)->at(0).name, "Alpha");

  // Create replaces a record with the same id; Update needs one.
  ASSERT_FALSE(repo.Create(ctx, {.id = ExampleID("a"), .name = "Beta"}));
  EXPECT_EQ(repo.List(ctx)->size(), 1u);
  EXPECT_FALSE(repo.Update(ctx, {.id = ExampleID("a"), .name = "Gamma"}));
  EXPECT_EQ(repo.Get(ctx, ExampleID("a"))->name, "Gamma");

  const ExampleID missing("missing");
  EXPECT_EQ(repo.Get(ctx, missing).error(), ErrExampleNotFound);
  EXPECT_EQ(repo.Update(ctx, {.id = missing, .name = "x"}), ErrExampleNotFound);
  EXPECT_EQ(repo.Delete(ctx, missing), ErrExampleNotFound);

  // The record is called "Gamma" since the Update; a different case or a trailing space must not
  // match.
  EXPECT_TRUE(*repo.ExistsByName(ctx, "Gamma"));
  EXPECT_FALSE(*repo.ExistsByName(ctx, "gamma"));
  EXPECT_FALSE(*repo.ExistsByName(ctx, "Gamma "));

  EXPECT_FALSE(repo.Delete(ctx, ExampleID("a")));
  // The first delete removed the record, so the second finds nothing.
  EXPECT_EQ(repo.Delete(ctx, ExampleID("a")), ErrExampleNotFound);
  EXPECT_FALSE(*repo.ExistsByName(ctx, "Gamma"));
}

}  // namespace
}  // namespace korvane::adapter::memory

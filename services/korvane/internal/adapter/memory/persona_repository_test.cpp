/*
 * Exercises the in-memory persona store through its public calls, with a fresh repository in each
 * test. Records come from Make without an id, so Create has to supply one, and their creation
 * times are fixed offsets so that the sort order is known in advance. A returned Error that
 * converts to false means success, which is why successful writes are checked with ASSERT_FALSE.
 */
#include "services/korvane/internal/adapter/memory/persona_repository.h"

#include <chrono>

#include <gtest/gtest.h>

#include "services/korvane/internal/domain/errors.h"

namespace korvane::adapter::memory {
namespace {

using domain::Persona;
using domain::PersonaID;
using std::chrono::seconds;

// A larger age gives an earlier creation time. The members are initialized in the order written,
// so name copies the handle before the next line moves it away.
Persona Make(std::string handle, int age_seconds) {
  return Persona{.name = handle,
                 .handle = std::move(handle),
                 .tags = std::vector<std::string>{},
                 .status = domain::kPersonaPending,
                 .created_at = domain::Time{} + std::chrono::hours(1000) - seconds(age_seconds)};
}

TEST(MemoryPersonaRepositoryTest, CreateAssignsIdsAndRefusesATakenHandle) {
  PersonaRepository repo;
  Persona a = Make("ana_1", 0);
  ASSERT_FALSE(repo.Create(Context(), a));
  // The text form of a UUID has 32 hex digits and 4 hyphens, 36 characters in all.
  EXPECT_EQ(a.id.String().size(), 36u);
  Persona again = Make("ana_1", 0);
  EXPECT_EQ(repo.Create(Context(), again), domain::ErrDuplicateHandle);

  // The stored record is a copy, so this change to the caller's object must not show up in
  // GetByID.
  a.name = "changed after storing";
  EXPECT_EQ(repo.GetByID(Context(), a.id)->name, "ana_1");
  EXPECT_EQ(repo.GetByID(Context(), PersonaID("not-a-uuid")).error(), domain::ErrPersonaNotFound);
}

TEST(MemoryPersonaRepositoryTest, ListsNewestFirstInAWindow) {
  PersonaRepository repo;
  for (int i = 0; i < 5; ++i) {
    Persona p = Make("p" + std::to_string(i), i * 10);  // p0 newest
    ASSERT_FALSE(repo.Create(Context(), p));
  }
  auto handles = [&](int limit, int offset) {
    std::vector<std::string> out;
    Result<std::vector<Persona>> page = repo.List(Context(), limit, offset);
    for (const Persona& p : *page) out.push_back(p.handle);
    return out;
  };
  EXPECT_EQ(handles(2, 0), (std::vector<std::string>{"p0", "p1"}));
  // The window runs past the end: of five records, offset 3 leaves two, although the limit is 10.
  EXPECT_EQ(handles(10, 3), (std::vector<std::string>{"p3", "p4"}));
  EXPECT_TRUE(handles(10, 5).empty());
}

TEST(MemoryPersonaRepositoryTest, UpdateMovesTheHandleAndKeepsTheCreationTime) {
  PersonaRepository repo;
  Persona a = Make("a", 0);
  Persona b = Make("b", 0);
  ASSERT_FALSE(repo.Create(Context(), a));
  ASSERT_FALSE(repo.Create(Context(), b));

  Persona changed = a;
  changed.handle = "b";
  // The refused update must leave "a" indexed to this record, because the next update has to
  // release it.
  EXPECT_EQ(repo.Update(Context(), changed), domain::ErrDuplicateHandle);
  changed.handle = "a2";
  changed.status = domain::kPersonaComplete;
  // A different creation time is passed in to show that Update ignores it.
  changed.created_at = domain::Time{};
  ASSERT_FALSE(repo.Update(Context(), changed));
  Persona stored = *repo.GetByID(Context(), a.id);
  EXPECT_EQ(stored.status, domain::kPersonaComplete);
  EXPECT_EQ(stored.created_at, a.created_at);
  Persona reuse = Make("a", 0);
  EXPECT_FALSE(repo.Create(Context(), reuse));  // the old handle is free again

  // Its handle is unused, so the error can come from nothing but the unknown id.
  Persona missing = Make("zz", 0);
  missing.id = PersonaID("nope");
  EXPECT_EQ(repo.Update(Context(), missing), domain::ErrPersonaNotFound);
}

}  // namespace
}  // namespace korvane::adapter::memory

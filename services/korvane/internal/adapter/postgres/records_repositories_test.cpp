// The relational persona and media repositories against a real PostgreSQL:
// NULL mapping, unique violations, paging and soft deletion.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>

#include "services/korvane/internal/adapter/postgres/media_repository.h"
#include "services/korvane/internal/adapter/postgres/persona_repository.h"
#include "services/korvane/internal/adapter/postgres/service_database_test.h"
#include "services/korvane/internal/adapter/postgres/user_repository.h"
#include "services/korvane/internal/domain/errors.h"

namespace korvane::adapter::postgres {
namespace {

using namespace domain;
using namespace std::chrono_literals;

// Default-constructed context passed to the repository calls of these tests.
const Context ctx;

// Puts both repositories on the base fixture's pool, which the tests also use directly for raw SQL
// and for creating users.
class RecordsRepositoriesTest : public ServiceDatabaseTest {
 protected:
  void SetUp() override {
    ServiceDatabaseTest::SetUp();
    // Stops when the base setup failed fatally, since its assertion returns only from the base
    // function.
    if (HasFatalFailure()) return;
    personas_ = std::make_unique<PersonaRepository>(pool_);
    media_ = std::make_unique<MediaRepository>(pool_);
  }

  // Leaves the id unset because Create fills it in. The lists are present but empty, not missing,
  // so they can be compared directly with what is read back.
  Persona NewPersona(const std::string& handle, Time created) {
    return Persona{.name = "Ann", .handle = handle, .gender = "woman", .description = "a painter",
                   .tags = std::vector<std::string>{}, .image_urls = std::vector<std::string>{},
                   .video_urls = std::vector<std::string>{}, .status = kPersonaPending, .created_at = created};
  }

  std::unique_ptr<PersonaRepository> personas_;
  std::unique_ptr<MediaRepository> media_;
};

TEST_F(RecordsRepositoriesTest, MigrationRenamesReadyPersonasComplete) {
  Persona ann = NewPersona("ann_ready", now_);
  // The old status value, stored through the normal Create so that the migration has a row to
  // change.
  ann.status = PersonaStatus("ready");
  ASSERT_FALSE(personas_->Create(ctx, ann));
  // As in a database of an earlier version: the rename has not run yet.
  ASSERT_FALSE(pool_->Run(ctx, [](pqxx::connection_base& c) {
    // Forgetting the record of this one migration makes the runner treat it as not yet applied.
    pqxx::nontransaction(c).exec("DELETE FROM schema_migrations WHERE filename = '008_persona_status_complete.sql'");
  }));
  // Runs the forgotten migration again, now with a "ready" row in the table. The persona must then
  // read as complete.
  ASSERT_FALSE(database::RunMigrations(ctx, pool_.get(), migrations::ServiceMigrations(), migrations::kDir));
  EXPECT_EQ(personas_->GetByID(ctx, ann.id)->status, kPersonaComplete);
}

TEST_F(RecordsRepositoriesTest, PersonasMapNullsAndRefuseTakenHandles) {
  Persona ann = NewPersona("ann_1", now_);
  ASSERT_FALSE(personas_->Create(ctx, ann));
  // The text form of a UUID: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(ann.id.String().size(), 36u) << "the database makes the id";
  Persona got = *personas_->GetByID(ctx, ann.id);
  EXPECT_EQ(got.handle, "ann_1");
  // An empty list comes back as a present, empty list, not as an unset one.
  EXPECT_EQ(got.tags, std::vector<std::string>{});
  EXPECT_EQ(got.image_urls, std::vector<std::string>{});
  // Stored as NULL and read back as an empty string, so callers need not handle a missing value.
  EXPECT_TRUE(got.spec_json.empty());
  EXPECT_TRUE(got.anchor_url.empty());
  EXPECT_EQ(got.created_at, now_);

  Persona dup = NewPersona("ann_1", now_);
  EXPECT_EQ(personas_->Create(ctx, dup), ErrDuplicateHandle);

  // Everything but id and creation time is rewritten, lists and JSON included.
  got.spec_json = R"({"identity": {"name": "Ann"}})";
  // The space and the quotes would break a carelessly written array literal. Reading the same tag
  // back proves the escaping works in both directions.
  got.tags = std::vector<std::string>{"art", "has \"quotes\""};
  got.image_urls = std::vector<std::string>{"https://x/1.png", "https://x/2.png"};
  got.anchor_url = "https://x/anchor.png";
  got.status = PersonaStatus("complete");
  ASSERT_FALSE(personas_->Update(ctx, got));
  Persona updated = *personas_->GetByID(ctx, ann.id);
  EXPECT_EQ(updated.tags, got.tags);
  EXPECT_EQ(updated.image_urls, got.image_urls);
  EXPECT_EQ(updated.anchor_url, "https://x/anchor.png");
  // Compared by its parsed content, so the check does not depend on the spacing of the stored
  // JSON.
  EXPECT_EQ(nlohmann::json::parse(updated.spec_json)["identity"]["name"], "Ann");
  EXPECT_EQ(updated.status, PersonaStatus("complete"));

  // Created one second after ann_1, which gives the newest-first listing below a definite order.
  Persona other = NewPersona("bob_2", now_ + 1s);
  ASSERT_FALSE(personas_->Create(ctx, other));
  other.handle = "ann_1";
  EXPECT_EQ(personas_->Update(ctx, other), ErrDuplicateHandle);

  // Unknown and malformed ids are both simply not found.
  for (const char* id : {"00000000-0000-4000-8000-000000000000", "not-a-uuid"}) {
    EXPECT_TRUE(errors::Is(personas_->GetByID(ctx, PersonaID(id)).error(), ErrPersonaNotFound)) << id;
    // The handle is free, so a refusal can come only from the id.
    Persona ghost = NewPersona("ghost", now_);
    ghost.id = PersonaID(id);
    EXPECT_EQ(personas_->Update(ctx, ghost), ErrPersonaNotFound) << id;
  }

  // Two personas are stored by now, since the duplicate and the ghosts were refused. Limit 1 gives
  // bob_2, offset 1 leaves one persona, and offset 5 lies past the end.
  auto page = *personas_->List(ctx, 1, 0);
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].handle, "bob_2") << "newest first";
  EXPECT_EQ(personas_->List(ctx, 10, 1)->size(), 1u);
  EXPECT_TRUE(personas_->List(ctx, 10, 5)->empty());
}

TEST_F(RecordsRepositoriesTest, MediaPagesByUserAndPrefixAndSoftDeletes) {
  UserRepository users(pool_);
  for (const char* id : {"usr_a", "usr_b"}) {
    ASSERT_FALSE(users.Create(ctx, NewUser(UserID(id), std::string(id) + "@example.com", "", now_)));
  }
  // Builds the path from user and id, so that each object gets a path of its own and no insert
  // collides by accident.
  auto object = [&](const char* id, const char* user, const char* type, Time created) {
    MediaObject m{.id = MediaObjectID(id), .user_id = UserID(user), .path = std::string("media/") + user + "/" + id,
                  .filename = id, .content_type = type, .size = 1234, .created_at = created, .updated_at = created};
    EXPECT_FALSE(media_->Create(ctx, m));
    return m;
  };
  object("med_1", "usr_a", "image/png", now_ - 3s);
  object("med_2", "usr_a", "video/mp4", now_ - 2s);
  object("med_3", "usr_a", "image/jpeg", now_ - 1s);
  // The newest image of all but owned by usr_b. It would lead the lists of usr_a if the filter by
  // user were missing.
  object("med_4", "usr_b", "image/png", now_);

  MediaObject got = *media_->Get(ctx, MediaObjectID("med_1"));
  EXPECT_EQ(got.size, 1234);
  EXPECT_FALSE(got.deleted_at);
  // The helper never sets a job id, and the field reads back as empty.
  EXPECT_EQ(got.generation_job_id, "");
  EXPECT_EQ(media_->GetByPath(ctx, "media/usr_a/med_2")->id, MediaObjectID("med_2"));

  // The same path twice: the unique column refuses the second.
  MediaObject again = got;
  // A new id leaves the path as the only thing that can collide.
  again.id = MediaObjectID("med_9");
  EXPECT_TRUE(media_->Create(ctx, again).message().starts_with("insert media object: "));

  // One listing for usr_a: the options, the ids expected in order, and the total expected
  // regardless of paging.
  struct Case {
    const char* prefix;
    int limit, offset;
    std::vector<std::string> ids;
    int64_t total;
  };
  // Zero limits fall back to the default page size. With limit 1 and offset 1, med_3 is skipped
  // and med_2 returned while the total stays 3. "Image/" finds nothing because case counts.
  const Case cases[] = {
      {"", 0, 0, {"med_3", "med_2", "med_1"}, 3},
      {"image/", 0, 0, {"med_3", "med_1"}, 2},
      {"Image/", 0, 0, {}, 0},
      {"%", 0, 0, {}, 0},  // taken literally, not as a wildcard
      {"", 1, 1, {"med_2"}, 3},
      {"", 10, 7, {}, 3},
  };
  for (const Case& c : cases) {
    auto page = media_->ListByUser(ctx, UserID("usr_a"), {.content_type_prefix = c.prefix, .limit = c.limit, .offset = c.offset});
    ASSERT_TRUE(page) << page.error().message();
    std::vector<std::string> ids;
    // Collected in the order returned, so the comparison checks the sorting as well as the
    // selection.
    for (const auto& m : page->items) ids.push_back(m.id.String());
    EXPECT_EQ(ids, c.ids) << c.prefix << " " << c.limit << " " << c.offset;
    EXPECT_EQ(page->total, c.total) << c.prefix;
  }

  ASSERT_FALSE(media_->SoftDelete(ctx, MediaObjectID("med_1")));
  EXPECT_TRUE(errors::Is(media_->Get(ctx, MediaObjectID("med_1")).error(), ErrNotFound));
  EXPECT_TRUE(errors::Is(media_->GetByPath(ctx, "media/usr_a/med_1").error(), ErrNotFound));
  EXPECT_EQ(media_->SoftDelete(ctx, MediaObjectID("med_1")), ErrNotFound) << "already deleted";
  // Only med_2 and med_3 are left for usr_a: the count leaves out soft-deleted rows, as the page
  // does.
  EXPECT_EQ(media_->ListByUser(ctx, UserID("usr_a"), {})->total, 2);
  // Reaches the soft-deleted row that Get no longer sees. The second call finds nothing, which
  // proves that the row is really gone.
  ASSERT_FALSE(media_->HardDelete(ctx, MediaObjectID("med_1")));
  EXPECT_EQ(media_->HardDelete(ctx, MediaObjectID("med_1")), ErrNotFound);
}

}  // namespace
}  // namespace korvane::adapter::postgres

/*
 * Checks listing, paging, deletion and the path index of the media repository. Records come from a
 * helper that derives path and filename from user and id, and each test builds its own repository,
 * so nothing carries over between them. The last test uses a clock it can move by hand.
 */
#include "services/korvane/internal/adapter/memory/media_repository.h"

#include <gtest/gtest.h>

#include "services/korvane/internal/domain/errors.h"
#include "test/support/fake_clock.h"

namespace korvane::adapter::memory {
namespace {

using namespace domain;
using std::chrono::seconds;
using testsupport::FakeClock;

const Context ctx;

// The offset in seconds sets the creation time, so a larger one means a newer record and an
// earlier place in the list.
MediaObject Media(std::string id, std::string user, std::string type, int created_offset_s) {
  MediaObject m;
  m.id = MediaObjectID(id);
  m.user_id = UserID(user);
  m.path = "media/" + user + "/" + id;
  m.filename = id + ".bin";
  m.content_type = std::move(type);
  m.created_at = Time(seconds(1'700'000'000 + created_offset_s));
  m.updated_at = m.created_at;
  return m;
}

// Reduces a page to its ids in page order, so that one comparison covers both content and order.
std::vector<std::string> IDs(const port::MediaPage& page) {
  std::vector<std::string> ids;
  for (const MediaObject& m : page.items) ids.push_back(m.id.String());
  return ids;
}

TEST(MemoryMediaRepositoryTest, ListsOwnLiveRecordsNewestFirstByTypePrefix) {
  MediaRepository repo;
  ASSERT_FALSE(repo.Create(ctx, Media("m1", "u1", "image/png", 1)));
  ASSERT_FALSE(repo.Create(ctx, Media("m2", "u1", "video/mp4", 2)));
  ASSERT_FALSE(repo.Create(ctx, Media("m3", "u1", "image/jpeg", 3)));
  ASSERT_FALSE(repo.Create(ctx, Media("m4", "u2", "image/png", 4)));
  ASSERT_FALSE(repo.Create(ctx, Media("m5", "u1", "image/webp", 5)));
  // m5 would come first as u1's newest record, so a listing that failed to skip deleted ones would
  // show at once. m4 does the same for another user's records.
  ASSERT_FALSE(repo.SoftDelete(ctx, MediaObjectID("m5")));

  struct Case {
    port::ListMediaOptions options;
    std::vector<std::string> ids;
    int64_t total;
  };
  // u1 has m1, m2 and m3 left. The total follows the prefix filter but not the paging: limit 2
  // with offset 2 returns only m1, yet the total stays 3. The last two rows cover an offset past
  // the end and negative values, which fall back to the first page at its default size.
  const Case cases[] = {
      {{}, {"m3", "m2", "m1"}, 3},
      {{.content_type_prefix = "image/"}, {"m3", "m1"}, 2},
      {{.content_type_prefix = "Image/"}, {}, 0},
      {{.content_type_prefix = "", .limit = 2, .offset = 0}, {"m3", "m2"}, 3},
      {{.content_type_prefix = "", .limit = 2, .offset = 2}, {"m1"}, 3},
      {{.content_type_prefix = "", .limit = 10, .offset = 7}, {}, 3},
      {{.content_type_prefix = "", .limit = -1, .offset = -4}, {"m3", "m2", "m1"}, 3},
  };
  for (const Case& c : cases) {
    Result<port::MediaPage> page = repo.ListByUser(ctx, UserID("u1"), c.options);
    ASSERT_TRUE(page);
    EXPECT_EQ(IDs(*page), c.ids) << c.options.content_type_prefix << " " << c.options.limit << " " << c.options.offset;
    EXPECT_EQ(page->total, c.total);
  }
}

TEST(MemoryMediaRepositoryTest, ZeroLimitPagesFifty) {
  MediaRepository repo;
  // 55 records are five more than a default page holds, so items and total must differ.
  for (int i = 0; i < 55; ++i) ASSERT_FALSE(repo.Create(ctx, Media("m" + std::to_string(i), "u1", "image/png", i)));
  Result<port::MediaPage> page = repo.ListByUser(ctx, UserID("u1"), {});
  EXPECT_EQ(page->items.size(), 50u);
  EXPECT_EQ(page->total, 55);
}

TEST(MemoryMediaRepositoryTest, GetDeleteAndPathIndex) {
  FakeClock clock;
  MediaRepository repo(clock.AsClock());
  MediaObject original = Media("m1", "u1", "image/png", 0);
  ASSERT_FALSE(repo.Create(ctx, original));

  Result<MediaObject> copy = repo.Get(ctx, MediaObjectID("m1"));
  ASSERT_TRUE(copy);
  // Changes the returned copy; the next Get must still see the stored filename.
  copy->filename = "changed";
  EXPECT_EQ(repo.Get(ctx, MediaObjectID("m1"))->filename, "m1.bin");
  EXPECT_EQ(repo.GetByPath(ctx, "media/u1/m1")->id, MediaObjectID("m1"));

  // A record under the same path replaces the one there.
  MediaObject again = Media("m2", "u1", "image/png", 1);
  // Takes over m1's path under a new id, so Create has to drop m1 and point the path at m2.
  again.path = original.path;
  ASSERT_FALSE(repo.Create(ctx, again));
  EXPECT_EQ(repo.GetByPath(ctx, "media/u1/m1")->id, MediaObjectID("m2"));
  EXPECT_TRUE(errors::Is(repo.Get(ctx, MediaObjectID("m1")).error(), ErrNotFound));
  // The listing doesn't use the path index, so a total of 1 shows that m1's record itself is gone.
  EXPECT_EQ(repo.ListByUser(ctx, UserID("u1"), {})->total, 1);

  EXPECT_FALSE(repo.SoftDelete(ctx, MediaObjectID("m2")));
  clock.now += seconds(5);
  EXPECT_FALSE(repo.SoftDelete(ctx, MediaObjectID("m2")));  // stamps again
  EXPECT_TRUE(errors::Is(repo.Get(ctx, MediaObjectID("m2")).error(), ErrNotFound));
  // The index still leads to m2 here; it is the deletion stamp that hides it.
  EXPECT_TRUE(errors::Is(repo.GetByPath(ctx, "media/u1/m1").error(), ErrNotFound));
  EXPECT_TRUE(errors::Is(repo.SoftDelete(ctx, MediaObjectID("nope")), ErrNotFound));

  // A soft-deleted record can still be hard-deleted, since that looks at the id and not at the
  // stamp. The second call finds nothing left.
  EXPECT_FALSE(repo.HardDelete(ctx, MediaObjectID("m2")));
  EXPECT_TRUE(errors::Is(repo.HardDelete(ctx, MediaObjectID("m2")), ErrNotFound));
}

}  // namespace
}  // namespace korvane::adapter::memory

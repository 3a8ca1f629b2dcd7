/*
 * Exercises the in-memory album store through its public methods: copying, time stamps, ownership,
 * ordering, shot state changes, index limits and concurrent use. Tests that depend on time drive
 * the repository with a FakeClock they advance by hand, so stamps can be compared exactly; the
 * others use the default clock. Nearly every check reads the album back with Get, since the
 * caller's own object is not the stored one.
 */
#include "services/korvane/internal/adapter/memory/album_repository.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "pkg/album/errors.h"
#include "test/support/fake_clock.h"

namespace korvane::adapter::memory {
namespace {

using album::Album;
using album::ShotStatus;
using std::chrono::seconds;
using testsupport::FakeClock;

const Context ctx;

// The repository takes a non-const reference because it writes the stamps back. The by-value
// parameter lets tests pass a temporary.
Error Create(AlbumRepository& repo, Album album) { return repo.Create(ctx, album); }

// Each shot's index field equals its position in the list, and its status is left at the default,
// which later tests expect to be kPending.
Album NewAlbum(std::string id, std::string user, int shots = 3) {
  Album a{.id = std::move(id), .user_id = std::move(user), .name = "n", .subject_desc = "s"};
  for (int i = 0; i < shots; ++i) a.shots.push_back({.index = i, .label = "l", .direction = "d"});
  return a;
}

TEST(MemoryAlbumRepositoryTest, CopiesInAndOutAndStampsTimes) {
  FakeClock clock;
  AlbumRepository repo(clock.AsClock());
  Album album = NewAlbum("alb_1", "u1");
  // A time set by the caller must be replaced by the clock's.
  album.created_at = domain::Time(seconds(5));
  ASSERT_FALSE(repo.Create(ctx, album));
  EXPECT_EQ(album.created_at, clock.now);
  album.shots.clear();  // the caller's copy is not the stored one

  Result<Album> got = repo.Get(ctx, "alb_1", "u1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->shots.size(), 3u);
  EXPECT_EQ(got->created_at, clock.now);
  EXPECT_EQ(got->updated_at, clock.now);
  // Editing a fetched album must not reach the stored one either, so the next Get still sees "l".
  got->shots[0].label = "changed";
  EXPECT_EQ(repo.Get(ctx, "alb_1", "u1")->shots[0].label, "l");

  // Moving the clock separates the two stamps: updated_at follows it, while created_at stays 10
  // seconds behind.
  clock.now += seconds(10);
  ASSERT_FALSE(repo.UpdateAnchor(ctx, "alb_1", "u1", "http://s/a.png", "j1"));
  got = repo.Get(ctx, "alb_1", "u1");
  EXPECT_EQ(got->anchor_url, "http://s/a.png");
  EXPECT_EQ(got->anchor_job_id, "j1");
  EXPECT_EQ(got->updated_at, clock.now);
  EXPECT_EQ(got->created_at, clock.now - seconds(10));
  ASSERT_FALSE(repo.UpdateAnchorJobID(ctx, "alb_1", "u1", "j2"));
  EXPECT_EQ(repo.Get(ctx, "alb_1", "u1")->anchor_job_id, "j2");
  EXPECT_EQ(repo.Get(ctx, "alb_1", "u1")->anchor_url, "http://s/a.png");
}

// Runs each operation that takes an id as the wrong user, plus one lookup of an id that does not
// exist. All must fail with the same error kind, so a caller cannot tell the two cases apart by
// kind.
TEST(MemoryAlbumRepositoryTest, AnotherUsersAlbumIsAbsentEverywhere) {
  AlbumRepository repo;
  ASSERT_FALSE(Create(repo, NewAlbum("alb_1", "owner")));
  std::vector<Error> errs = {
      repo.Get(ctx, "alb_1", "other").error(),
      repo.Delete(ctx, "alb_1", "other"),
      repo.UpdateAnchor(ctx, "alb_1", "other", "u", "j"),
      repo.UpdateAnchorJobID(ctx, "alb_1", "other", "j"),
      repo.UpdateShot(ctx, "alb_1", "other", 0, "", "u", ShotStatus::kComplete, ""),
      repo.UpdateShotJobID(ctx, "alb_1", "other", 0, "j"),
      repo.ResetShot(ctx, "alb_1", "other", 0),
      repo.Get(ctx, "alb_missing", "owner").error(),
  };
  for (const Error& err : errs) {
    EXPECT_TRUE(errors::Is(err, album::ErrAlbumNotFound)) << err.message();
  }
  EXPECT_EQ(errs[0].message(), "album not found: alb_1");
  EXPECT_TRUE(repo.List(ctx, "other")->empty());
  // The owner's album must come through the refused calls unchanged.
  Result<Album> kept = repo.Get(ctx, "alb_1", "owner");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->shots[0].status, ShotStatus::kPending);
  EXPECT_EQ(kept->anchor_url, "");
}

// Albums a and b are created one second apart and c a second after b, so newest first gives c, b,
// a. The other user's album has the same time as c and must be filtered out.
TEST(MemoryAlbumRepositoryTest, ListsTheUsersAlbumsNewestFirst) {
  FakeClock clock;
  AlbumRepository repo(clock.AsClock());
  for (const char* id : {"alb_a", "alb_b"}) {
    ASSERT_FALSE(Create(repo, NewAlbum(id, "u1")));
    clock.now += seconds(1);
  }
  ASSERT_FALSE(Create(repo, NewAlbum("alb_x", "u2")));
  ASSERT_FALSE(Create(repo, NewAlbum("alb_c", "u1")));
  std::vector<std::string> ids;
  // The result needs a name: looping directly over a dereferenced temporary would leave the loop
  // reading a destroyed list before C++23.
  Result<std::vector<Album>> listed = repo.List(ctx, "u1");
  for (const Album& a : *listed) ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"alb_c", "alb_b", "alb_a"}));

  ASSERT_FALSE(repo.Delete(ctx, "alb_b", "u1"));
  EXPECT_EQ(repo.List(ctx, "u1")->size(), 2u);
  EXPECT_TRUE(errors::Is(repo.Delete(ctx, "alb_b", "u1"), album::ErrAlbumNotFound));
}

// Takes shot 1 from pending through generating and complete back to pending, and lets shot 2 fail
// straight from pending.
TEST(MemoryAlbumRepositoryTest, ShotUpdatesFollowTheStateMachine) {
  FakeClock clock;
  AlbumRepository repo(clock.AsClock());
  ASSERT_FALSE(Create(repo, NewAlbum("alb_1", "u1")));

  ASSERT_FALSE(repo.UpdateShotJobID(ctx, "alb_1", "u1", 1, "j1"));
  EXPECT_EQ(repo.Get(ctx, "alb_1", "u1")->shots[1].status, ShotStatus::kGenerating);
  EXPECT_EQ(repo.Get(ctx, "alb_1", "u1")->shots[1].job_id, "j1");

  clock.now += seconds(3);
  // The job id is passed empty, so "j1" recorded above must survive, as checked below.
  ASSERT_FALSE(repo.UpdateShot(ctx, "alb_1", "u1", 1, "", "http://s/1.png", ShotStatus::kComplete, ""));
  album::Shot shot = repo.Get(ctx, "alb_1", "u1")->shots[1];
  EXPECT_EQ(shot.status, ShotStatus::kComplete);
  EXPECT_EQ(shot.image_url, "http://s/1.png");
  EXPECT_EQ(shot.generated_at, clock.now);
  EXPECT_EQ(shot.job_id, "j1");

  ASSERT_FALSE(repo.UpdateShot(ctx, "alb_1", "u1", 2, "", "", ShotStatus::kFailed, "quota"));
  EXPECT_EQ(repo.Get(ctx, "alb_1", "u1")->shots[2].error, "quota");
  // A failure does not set the generation time.
  EXPECT_FALSE(repo.Get(ctx, "alb_1", "u1")->shots[2].generated_at);

  ASSERT_FALSE(repo.ResetShot(ctx, "alb_1", "u1", 1));
  shot = repo.Get(ctx, "alb_1", "u1")->shots[1];
  EXPECT_EQ(shot.status, ShotStatus::kPending);
  EXPECT_EQ(shot.image_url, "");
  EXPECT_EQ(shot.job_id, "");
  EXPECT_FALSE(shot.generated_at);
  // After a reset the JSON form drops the key altogether instead of carrying an empty value.
  EXPECT_FALSE(album::ToJSON(shot).contains("generatedAt"));
}

// Reports results first and records the queued job afterwards, the order that arises when a job
// finishes before its submitter has noted it. The late UpdateShotJobID calls name the same jobs,
// so both the complete and the failed shot must keep their status.
TEST(MemoryAlbumRepositoryTest, AJobThatReportsBeforeItIsMarkedKeepsItsResult) {
  AlbumRepository repo;
  ASSERT_FALSE(Create(repo, NewAlbum("alb_1", "u1")));
  ASSERT_FALSE(repo.UpdateShot(ctx, "alb_1", "u1", 0, "j1", "http://s/0.png", ShotStatus::kComplete, ""));
  ASSERT_FALSE(repo.UpdateShot(ctx, "alb_1", "u1", 1, "j2", "", ShotStatus::kFailed, "quota"));
  ASSERT_FALSE(repo.UpdateShotJobID(ctx, "alb_1", "u1", 0, "j1"));
  ASSERT_FALSE(repo.UpdateShotJobID(ctx, "alb_1", "u1", 1, "j2"));
  Result<Album> album = repo.Get(ctx, "alb_1", "u1");
  EXPECT_EQ(album->shots[0].status, ShotStatus::kComplete);
  EXPECT_EQ(album->shots[0].job_id, "j1");
  EXPECT_EQ(album->shots[1].status, ShotStatus::kFailed);
  // A new job for a finished shot marks it again.
  ASSERT_FALSE(repo.UpdateShotJobID(ctx, "alb_1", "u1", 0, "j3"));
  EXPECT_EQ(repo.Get(ctx, "alb_1", "u1")->shots[0].status, ShotStatus::kGenerating);
  EXPECT_EQ(repo.Get(ctx, "alb_1", "u1")->shots[0].job_id, "j3");
}

// With two shots the valid indexes are 0 and 1. The values tried are the nearest ones outside on
// either side and the extremes of int64_t, where a narrowing or unsigned conversion before the
// range check would show up.
TEST(MemoryAlbumRepositoryTest, IndexesOutsideTheShotsChangeNothing) {
  AlbumRepository repo;
  ASSERT_FALSE(Create(repo, NewAlbum("alb_1", "u1", 2)));
  for (int64_t index : {int64_t{-1}, int64_t{2}, INT64_MAX, INT64_MIN}) {
    SCOPED_TRACE(index);
    for (Error err : {repo.UpdateShot(ctx, "alb_1", "u1", index, "", "u", ShotStatus::kComplete, ""),
                      repo.UpdateShotJobID(ctx, "alb_1", "u1", index, "j"), repo.ResetShot(ctx, "alb_1", "u1", index)}) {
      EXPECT_TRUE(errors::Is(err, album::ErrShotIndexOutOfRange));
      EXPECT_EQ(err.message(), "shot index out of range: " + std::to_string(index));
    }
  }
  Result<Album> kept = repo.Get(ctx, "alb_1", "u1");
  for (const album::Shot& shot : kept->shots) EXPECT_EQ(shot.status, ShotStatus::kPending);
}

// Twenty threads each work on their own shot of one shared album, so a lost update would come from
// the repository's locking and not from the test's own ordering.
TEST(MemoryAlbumRepositoryTest, ConcurrentShotUpdatesAllLand) {
  AlbumRepository repo;
  constexpr int kShots = 20;
  ASSERT_FALSE(Create(repo, NewAlbum("alb_1", "u1", kShots)));
  std::vector<std::thread> threads;
  for (int i = 0; i < kShots; ++i) {
    threads.emplace_back([&repo, i] {
      for (int round = 0; round < 50; ++round) {
        // Each round brings a new job id, so the shot finished in the previous round goes back to
        // generating before the next call completes it.
        EXPECT_FALSE(repo.UpdateShotJobID(ctx, "alb_1", "u1", i, "j" + std::to_string(round)));
        EXPECT_FALSE(repo.UpdateShot(ctx, "alb_1", "u1", i, "", "url" + std::to_string(i), ShotStatus::kComplete, ""));
        EXPECT_TRUE(repo.Get(ctx, "alb_1", "u1"));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  Result<Album> album = repo.Get(ctx, "alb_1", "u1");
  for (int i = 0; i < kShots; ++i) {
    EXPECT_EQ(album->shots[i].status, ShotStatus::kComplete);
    EXPECT_EQ(album->shots[i].image_url, "url" + std::to_string(i));
    // Rounds run from 0 to 49 and the completing call passes no job id, so the last one recorded
    // is "j49".
    EXPECT_EQ(album->shots[i].job_id, "j49");
  }
}

}  // namespace
}  // namespace korvane::adapter::memory

// The relational album repository against a real PostgreSQL: what the
// in-memory one promises, kept across processes (albums with their shots,
// owners, the shot state machine, bounds and cascading deletion).
#include "services/korvane/internal/adapter/postgres/album_repository.h"

#include <gtest/gtest.h>

#include "pkg/album/errors.h"
#include "services/korvane/internal/adapter/postgres/service_database_test.h"

namespace korvane::adapter::postgres {
namespace {

using album::Album;
using album::ShotStatus;
using std::chrono::seconds;

const Context ctx;

// Numbers the shots from 0, so the default gives l0, l1 and l2. Their status is left unset, which
// lets the tests check that a new shot reads back as pending.
Album NewAlbum(std::string id, std::string user, int shots = 3) {
  Album a{.id = std::move(id), .user_id = std::move(user), .name = "n", .subject_desc = "s"};
  for (int i = 0; i < shots; ++i) a.shots.push_back({.index = i, .label = "l" + std::to_string(i), .direction = "d"});
  return a;
}

// The repository gets a clock that returns the fixture's now_, so a test moves time by adding to
// now_ and can compare timestamps exactly, without sleeping.
class PostgresAlbumRepositoryTest : public ServiceDatabaseTest {
 protected:
  void SetUp() override {
    // Runs before the repository is built, which needs the pool_ of the base fixture.
    ServiceDatabaseTest::SetUp();
    repo_ = std::make_unique<AlbumRepository>(pool_, [this] { return now_; });
  }

  std::unique_ptr<AlbumRepository> repo_;
};

TEST_F(PostgresAlbumRepositoryTest, AlbumsKeepTheirShotsOwnersAndOrder) {
  Album first = NewAlbum("alb_1", "u1");
  // An Error is true when something failed, so ASSERT_FALSE here and below means the call
  // succeeded.
  ASSERT_FALSE(repo_->Create(ctx, first));
  EXPECT_EQ(first.created_at, now_);
  // Makes alb_2 the newer album. With equal times the id would decide and alb_1 would be listed
  // first.
  now_ += seconds(5);
  // An album without shots must still appear in the list.
  Album second = NewAlbum("alb_2", "u1", 0);
  ASSERT_FALSE(repo_->Create(ctx, second));
  Album foreign = NewAlbum("alb_3", "u2");
  ASSERT_FALSE(repo_->Create(ctx, foreign));

  Result<Album> got = repo_->Get(ctx, "alb_1", "u1");
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->shots.size(), 3u);
  EXPECT_EQ(got->shots[2].label, "l2");
  EXPECT_EQ(got->shots[2].status, ShotStatus::kPending);
  // now_ has advanced by 5 seconds since alb_1 was created, hence the subtraction.
  EXPECT_EQ(got->created_at, now_ - seconds(5));

  Result<std::vector<Album>> listed = repo_->List(ctx, "u1");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, "alb_2") << "newest first";
  // alb_1 is second in the list, so its shots must have been matched by album id and not by the
  // order of the rows.
  EXPECT_EQ((*listed)[1].shots.size(), 3u);

  // Another user's album is absent to every operation.
  EXPECT_TRUE(errors::Is(repo_->Get(ctx, "alb_3", "u1").error(), album::ErrAlbumNotFound));
  EXPECT_TRUE(errors::Is(repo_->UpdateAnchor(ctx, "alb_3", "u1", "u", "j"), album::ErrAlbumNotFound));
  // Shot 0 does exist in alb_3, so the refusal can only come from the owner check.
  EXPECT_TRUE(errors::Is(repo_->UpdateShot(ctx, "alb_3", "u1", 0, "j", "u", ShotStatus::kComplete, ""),
                         album::ErrAlbumNotFound));
  EXPECT_TRUE(errors::Is(repo_->Delete(ctx, "alb_3", "u1"), album::ErrAlbumNotFound));

  ASSERT_FALSE(repo_->Delete(ctx, "alb_1", "u1"));
  EXPECT_TRUE(errors::Is(repo_->Get(ctx, "alb_1", "u1").error(), album::ErrAlbumNotFound));
  ASSERT_FALSE(repo_->Create(ctx, first)) << "its shots went with it, so the id is free again";
}

TEST_F(PostgresAlbumRepositoryTest, AnchorAndShotsFollowTheStateMachine) {
  Album a = NewAlbum("alb_1", "u1");
  ASSERT_FALSE(repo_->Create(ctx, a));
  // Separates the anchor updates from the creation time; otherwise the updated_at check below
  // would pass even if nothing had moved it.
  now_ += seconds(10);
  ASSERT_FALSE(repo_->UpdateAnchorJobID(ctx, "alb_1", "u1", "j0"));
  ASSERT_FALSE(repo_->UpdateAnchor(ctx, "alb_1", "u1", "http://s/a.png", "j1"));
  Album got = *repo_->Get(ctx, "alb_1", "u1");
  EXPECT_EQ(got.anchor_url, "http://s/a.png");
  EXPECT_EQ(got.anchor_job_id, "j1");
  EXPECT_EQ(got.updated_at, now_);

  ASSERT_FALSE(repo_->UpdateShotJobID(ctx, "alb_1", "u1", 0, "s0"));
  EXPECT_EQ(repo_->Get(ctx, "alb_1", "u1")->shots[0].status, ShotStatus::kGenerating);
  ASSERT_FALSE(repo_->UpdateShot(ctx, "alb_1", "u1", 0, "s0", "http://s/0.png", ShotStatus::kComplete, ""));
  // A worker that finished before the service recorded the job keeps its result.
  ASSERT_FALSE(repo_->UpdateShot(ctx, "alb_1", "u1", 1, "s1", "", ShotStatus::kFailed, "provider said no"));
  // Recording the late job is not an error; the checks below show that the failed status and its
  // message survive it.
  ASSERT_FALSE(repo_->UpdateShotJobID(ctx, "alb_1", "u1", 1, "s1"));
  got = *repo_->Get(ctx, "alb_1", "u1");
  EXPECT_EQ(got.shots[0].image_url, "http://s/0.png");
  // The clock has not moved since the completion, so the time must match exactly.
  EXPECT_EQ(got.shots[0].generated_at, now_);
  EXPECT_EQ(got.shots[1].status, ShotStatus::kFailed);
  EXPECT_EQ(got.shots[1].error, "provider said no");

  // Shot 0 was complete with an image and a time, so the reset has something to clear.
  ASSERT_FALSE(repo_->ResetShot(ctx, "alb_1", "u1", 0));
  got = *repo_->Get(ctx, "alb_1", "u1");
  EXPECT_EQ(got.shots[0].status, ShotStatus::kPending);
  EXPECT_EQ(got.shots[0].image_url, "");
  EXPECT_EQ(got.shots[0].generated_at, std::nullopt);

  // The nearest indexes outside the valid range of 0 to 2.
  for (int64_t index : {-1, 3}) {
    SCOPED_TRACE(index);
    const domain::Time before = repo_->Get(ctx, "alb_1", "u1")->updated_at;
    // Without this step a touch that was committed by mistake would write the same time again and
    // go unnoticed.
    now_ += seconds(1);
    EXPECT_TRUE(errors::Is(repo_->ResetShot(ctx, "alb_1", "u1", index), album::ErrShotIndexOutOfRange));
    EXPECT_EQ(repo_->Get(ctx, "alb_1", "u1")->updated_at, before) << "a refused change changes nothing";
  }
}

}  // namespace
}  // namespace korvane::adapter::postgres

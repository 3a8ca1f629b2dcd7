// The album rules over the in-memory repository, with a recording producer,
// and the whole standalone path: the service's jobs run by the in-memory
// queue through the album handlers.
#include "services/korvane/internal/service/album_service.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pkg/album/errors.h"
#include "services/korvane/internal/jobs/album_handlers.h"
#include "services/korvane/internal/jobs/payloads.h"
#include "pkg/mediagen/testing/fake_provider.h"
#include "pkg/queue/memory_queue.h"
#include "pkg/storage/memory_store.h"
#include "services/korvane/internal/adapter/memory/album_repository.h"
#include "test/support/eventually.h"
#include "pkg/realtime/testing/recording_publisher.h"

namespace korvane::service {
namespace {

using album::Album;
using album::ShotStatus;
using album::ShotTemplate;

// Shared by the calls of all tests; it carries no deadline or cancellation set up here.
const Context ctx;

// Keeps every job; refuses the types it is told to.
class RecordingProducer final : public queue::Producer {
 public:
  // Goes through EnqueueWithOptions so that refusals and numbering work the same for both.
  // EnqueueBatch is not overridden, yet the batch tests find their jobs in this list, so the
  // inherited version ends up here too.
  Result<std::string> Enqueue(const Context& c, std::string_view type, queue::Payload payload) override {
    return EnqueueWithOptions(c, queue::Job{.type = std::string(type), .payload = std::move(payload)});
  }
  Result<std::string> EnqueueWithOptions(const Context&, queue::Job job) override {
    std::lock_guard lock(mu);
    // A payload without "shotIndex", such as an anchor job's, reads as -1. The test for
    // refuse_shot >= 0 keeps that from matching the default of -1, which means that no shot is
    // refused.
    if (refused.contains(job.type) || (refuse_shot >= 0 && job.payload.value("shotIndex", -1) == refuse_shot)) {
      return Fail(errors::New("queue full"));
    }
    // Numbered by the jobs kept so far: the first is "job1", and a refused job uses up no number.
    job.id = "job" + std::to_string(jobs.size() + 1);
    jobs.push_back(job);
    return job.id;
  }

  // Guards the list while jobs are added. The tests read it without the lock, which works because
  // they do so on their own thread after the service call has returned.
  std::mutex mu;
  std::vector<queue::Job> jobs;
  std::set<std::string> refused;
  int refuse_shot = -1;
};

// Shots(2) gives label0 with direction0 and label1 with direction1, so a test can tell from the
// text which position a shot came from.
std::vector<ShotTemplate> Shots(size_t n) {
  std::vector<ShotTemplate> shots;
  for (size_t i = 0; i < n; ++i) shots.push_back({"label" + std::to_string(i), "direction" + std::to_string(i)});
  return shots;
}

// GoogleTest builds a new fixture for each test, so the repository starts empty and job numbers
// start at 1 again.
class AlbumServiceTest : public ::testing::Test {
 protected:
  // The subject "a red fox" is fixed here, and the payload checks further down compare against it.
  Album MustCreate(const std::string& user, size_t shots = 3) {
    Result<Album> album = service.Create(ctx, user, {.name = "n", .subject_desc = "a red fox", .shots = Shots(shots)});
    EXPECT_TRUE(album) << album.error().message();
    return *album;
  }
  // Reads the repository directly, so the result shows what was stored and not what the service
  // answered. The statuses come in shot order.
  std::vector<ShotStatus> Statuses(const std::string& id, const std::string& user) {
    std::vector<ShotStatus> out;
    Result<Album> album = repo->Get(ctx, id, user);
    for (const album::Shot& shot : album->shots) out.push_back(shot.status);
    return out;
  }

  std::shared_ptr<adapter::memory::AlbumRepository> repo = std::make_shared<adapter::memory::AlbumRepository>();
  std::shared_ptr<RecordingProducer> producer = std::make_shared<RecordingProducer>();
  // Built without a job reader: a shot marked generating stays blocked, while a repeated anchor
  // request is let through. Declared after repo and producer because members are initialised in
  // that order.
  AlbumService service{repo, producer, logging::Logger()};
};

TEST_F(AlbumServiceTest, CreateChecksInOrderAndBuildsPendingShots) {
  struct Case {
    AlbumService::CreateInput input;
    std::string error;
  };
  // Each case makes one more field valid than the one before, so its message proves which check
  // comes next. The last one goes one shot over the limit with 21.
  const std::vector<Case> cases = {
      {{.name = "", .subject_desc = "", .shots = {}}, "album name is required"},
      {{.name = "n", .subject_desc = "", .shots = {}}, "subject description is required"},
      {{.name = "n", .subject_desc = "s", .shots = {}}, "at least one shot is required"},
      {{.name = "n", .subject_desc = "s", .shots = Shots(21)}, "maximum 20 shots per album"},
  };
  for (const Case& c : cases) {
    Result<Album> album = service.Create(ctx, "u1", c.input);
    ASSERT_FALSE(album);
    EXPECT_EQ(album.error().message(), c.error);
  }
  // None of the rejected inputs may leave a record behind.
  EXPECT_TRUE(repo->List(ctx, "u1")->empty());

  // Exactly 20 shots, the largest number still accepted.
  Result<Album> album = service.Create(ctx, "u1", {.name = "n", .subject_desc = "s", .shots = Shots(20)});
  ASSERT_TRUE(album);
  // Four characters of "alb_" and 32 hex digits make 36. The search below starts at position 4
  // because the prefix has characters that are not hex digits.
  ASSERT_EQ(album->id.size(), 36u);
  EXPECT_TRUE(album->id.starts_with("alb_"));
  EXPECT_EQ(album->id.find_first_not_of("0123456789abcdef", 4), std::string::npos) << album->id;
  EXPECT_EQ(album->user_id, "u1");
  EXPECT_EQ(album->anchor_url, "");
  EXPECT_NE(album->created_at, album::Time{});
  ASSERT_EQ(album->shots.size(), 20u);
  EXPECT_EQ(album->shots[19].index, 19);
  EXPECT_EQ(album->shots[19].label, "label19");
  EXPECT_EQ(album->shots[19].direction, "direction19");
  EXPECT_EQ(album->shots[19].status, ShotStatus::kPending);
  EXPECT_TRUE(repo->Get(ctx, album->id, "u1"));
  EXPECT_NE(MustCreate("u1").id, album->id);
}

TEST_F(AlbumServiceTest, AnchorJobCarriesTheAlbumAndIsRemembered) {
  Album album = MustCreate("u1");
  Result<std::string> job_id = service.GenerateAnchor(ctx, album.id, "u1");
  ASSERT_TRUE(job_id);
  ASSERT_EQ(producer->jobs.size(), 1u);
  EXPECT_EQ(producer->jobs[0].type, "generate_anchor");
  // Compares the whole JSON object, so an additional key fails the test just as a missing one
  // does.
  EXPECT_EQ(producer->jobs[0].payload,
            (nlohmann::json{{"albumId", album.id}, {"userId", "u1"}, {"subjectDesc", "a red fox"}}));
  EXPECT_EQ(repo->Get(ctx, album.id, "u1")->anchor_job_id, *job_id);

  // For another user the album counts as missing. The service wraps the error with its own text,
  // and errors::Is still has to find the cause inside it.
  Result<std::string> foreign = service.GenerateAnchor(ctx, album.id, "u2");
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(errors::Is(foreign.error(), album::ErrAlbumNotFound));
  // The album already has a recorded anchor job, but without a job reader the request still gets
  // as far as the queue, and the refusal comes from there.
  producer->refused.insert("generate_anchor");
  Result<std::string> refused = service.GenerateAnchor(ctx, album.id, "u1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "enqueue anchor job: queue full");
  EXPECT_EQ(producer->jobs.size(), 1u);
}

// Shots 0 to 3 are brought into four different states, pending, complete, failed and generating,
// so one batch call shows which of them are picked.
TEST_F(AlbumServiceTest, ShotsNeedTheAnchorAndOnlyPendingOrFailedShotsAreQueued) {
  Album album = MustCreate("u1", 4);
  EXPECT_EQ(service.GenerateAllShots(ctx, album.id, "u1").error(), album::ErrAnchorRequired);
  EXPECT_EQ(service.GenerateShot(ctx, album.id, "u1", 0).error(), album::ErrAnchorRequired);
  EXPECT_TRUE(producer->jobs.empty());

  // An Error converts to true when it holds a failure, so ASSERT_FALSE here means that the update
  // worked.
  ASSERT_FALSE(repo->UpdateAnchor(ctx, album.id, "u1", "http://s/anchor.png", "j0"));
  ASSERT_FALSE(repo->UpdateShot(ctx, album.id, "u1", 1, "", "http://s/1.png", ShotStatus::kComplete, ""));
  ASSERT_FALSE(repo->UpdateShot(ctx, album.id, "u1", 2, "", "", ShotStatus::kFailed, "quota"));
  // Storing a job id also marks the shot generating, which is the state shot 3 needs.
  ASSERT_FALSE(repo->UpdateShotJobID(ctx, album.id, "u1", 3, "running"));

  Result<std::vector<std::string>> queued = service.GenerateAllShots(ctx, album.id, "u1");
  ASSERT_TRUE(queued);
  // Only shots 0 and 2 qualify, hence two jobs.
  EXPECT_EQ(*queued, (std::vector<std::string>{"job1", "job2"}));
  ASSERT_EQ(producer->jobs.size(), 2u);
  jobs::GenerateShotPayload first = jobs::GenerateShotPayload::FromPayload(producer->jobs[0].payload);
  EXPECT_EQ(producer->jobs[0].type, "generate_shot");
  EXPECT_TRUE(producer->jobs[0].payload["shotIndex"].is_number_integer());
  EXPECT_EQ(first.shot_index, 0);
  EXPECT_EQ(first.anchor_url, "http://s/anchor.png");
  EXPECT_EQ(first.subject_desc, "a red fox");
  EXPECT_EQ(first.direction, "direction0");
  EXPECT_EQ(jobs::GenerateShotPayload::FromPayload(producer->jobs[1].payload).shot_index, 2);
  EXPECT_EQ(Statuses(album.id, "u1"), (std::vector<ShotStatus>{ShotStatus::kGenerating, ShotStatus::kComplete,
                                                                ShotStatus::kGenerating, ShotStatus::kGenerating}));
  // The second job belongs to shot 2, not to shot 1. This would fail if ids were matched to album
  // positions and not to the shots picked.
  EXPECT_EQ(repo->Get(ctx, album.id, "u1")->shots[2].job_id, "job2");
  // Everything is busy or done now.
  EXPECT_TRUE(service.GenerateAllShots(ctx, album.id, "u1")->empty());

  // A single shot is queued again when it is not generating.
  Result<std::string> again = service.GenerateShot(ctx, album.id, "u1", 1);
  // Shot 1 was complete, and asking for it by index queues it once more, as job3.
  ASSERT_TRUE(again);
  EXPECT_EQ(repo->Get(ctx, album.id, "u1")->shots[1].status, ShotStatus::kGenerating);
  EXPECT_EQ(service.GenerateShot(ctx, album.id, "u1", 1).error(), album::ErrShotGenerating);
  // The album has 4 shots, so 4 is the first index past the end.
  Result<std::string> outside = service.GenerateShot(ctx, album.id, "u1", 4);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message(), "shot index out of range: 4");

  ASSERT_FALSE(service.ResetShot(ctx, album.id, "u1", 1));
  EXPECT_EQ(repo->Get(ctx, album.id, "u1")->shots[1].status, ShotStatus::kPending);
  // Only shot 1 is pending after the reset. The id is job4 because the batch took 1 and 2, the
  // single shot took 3, and the calls turned away in between added no job.
  EXPECT_EQ(*service.GenerateAllShots(ctx, album.id, "u1"), std::vector<std::string>{"job4"});
}

TEST_F(AlbumServiceTest, ShotsThatCannotBeQueuedAreSkippedAndStayPending) {
  Album album = MustCreate("u1", 3);
  ASSERT_FALSE(repo->UpdateAnchor(ctx, album.id, "u1", "http://s/anchor.png", "j0"));
  // Refuses the middle shot of three, so the batch fails after a shot that would have been
  // accepted.
  producer->refuse_shot = 1;
  // The batch is queued whole or not at all.
  Result<std::vector<std::string>> queued = service.GenerateAllShots(ctx, album.id, "u1");
  // "queue full" is not one of the refusals the service passes on from a batch, so the call
  // succeeds with an empty list.
  ASSERT_TRUE(queued);
  EXPECT_TRUE(queued->empty());
  // Shot 0 stays pending as well, since job ids are recorded only once the whole batch has been
  // queued.
  EXPECT_EQ(Statuses(album.id, "u1"), std::vector<ShotStatus>(3, ShotStatus::kPending));
  // Asked for alone, the same shot does report the queue's error, with the service's prefix.
  Result<std::string> single = service.GenerateShot(ctx, album.id, "u1", 1);
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error().message(), "enqueue shot job: queue full");
}

// The standalone path end to end below HTTP: the queue runs every shot job of
// one album at once through the shot handler, which records into the same
// repository the service reads.
TEST(AlbumJobsTest, ConcurrentShotJobsLeaveEveryShotConsistent) {
  auto [root, cancel] = WithCancel(Context::Background());
  auto repo = std::make_shared<adapter::memory::AlbumRepository>();
  auto media = std::make_shared<mediagen::testing::FakeProvider>();
  media->images = {.images = {{.data = "png"}}, .provider = "fake"};
  auto manager = mediagen::Manager::New({.image_providers = {media}, .logger = logging::Logger()});
  ASSERT_TRUE(manager);
  auto store = std::make_shared<storage::MemoryStore>(storage::MemoryStoreOptions{.base_url = "http://s/storage"});
  auto publisher = std::make_shared<realtime::testing::RecordingPublisher>();
  auto job_queue = std::make_shared<queue::MemoryQueue>(root, logging::Logger());
  // Registered before any shot is queued, so the queue knows the type when the jobs arrive. The
  // handler gets the same repository as the service below, which is how its results become visible
  // to the test.
  job_queue->RegisterHandler(jobs::kTypeGenerateShot,
                            jobs::ShotHandler({.store = store, .publisher = publisher, .media = *manager, .albums = repo}));
  AlbumService service(repo, job_queue, logging::Logger());

  // The largest album allowed, to have as many jobs as possible writing to one record.
  Result<Album> album = service.Create(ctx, "u1", {.name = "n", .subject_desc = "s", .shots = Shots(20)});
  ASSERT_TRUE(album);
  // A stored anchor that the shot jobs cannot fetch: they go on without it.
  ASSERT_FALSE(repo->UpdateAnchor(ctx, album->id, "u1", "http://127.0.0.1:1/anchor.png", "j0"));
  Result<std::vector<std::string>> queued = service.GenerateAllShots(ctx, album->id, "u1");
  ASSERT_TRUE(queued);
  ASSERT_EQ(queued->size(), 20u);

  // The jobs run on the queue's own time, so the test polls until all 20 are completed. Reading
  // the album earlier could catch shots still marked generating.
  ASSERT_TRUE(testsupport::Eventually([&] {
    for (const std::string& id : *queued) {
      Result<queue::Job> job = job_queue->GetJob(ctx, id);
      if (!job || job->status != queue::JobStatus::kCompleted) return false;
    }
    return true;
  }));
  Result<Album> done = repo->Get(ctx, album->id, "u1");
  ASSERT_TRUE(done);
  for (const album::Shot& shot : done->shots) {
    // Adds the shot index to a failure message, which would otherwise not say which of the 20
    // failed.
    SCOPED_TRACE(shot.index);
    EXPECT_EQ(shot.status, ShotStatus::kComplete);
    // The address holds the shot's index, so a result stored under the wrong shot by a concurrent
    // job would show here.
    EXPECT_EQ(shot.image_url, fmt::format("http://s/storage/albums/u1/{}/shots/{}.png", album->id, shot.index));
    // All shots were pending, so none was skipped and the position in the id list equals the shot
    // index.
    EXPECT_EQ(shot.job_id, (*queued)[static_cast<size_t>(shot.index)]);
    EXPECT_TRUE(shot.generated_at);
    EXPECT_EQ(shot.error, "");
  }
  // Two published events for each of the 20 shots make 40.
  EXPECT_EQ(publisher->sent().size(), 40u);
  job_queue->Shutdown();
}

}  // namespace
}  // namespace korvane::service

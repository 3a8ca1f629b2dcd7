// The routes that cost provider money share the per-user generation limit
// and the unfinished-jobs cap: creating a persona, an album's anchor, one
// shot and all shots. Job handlers stand in for the providers: each run is
// one provider call, counted, and held open until the test lets it finish.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/korvane/internal/api/route_table_fixture.h"
#include "services/korvane/internal/jobs/payloads.h"

namespace korvane::api {
namespace {

using nlohmann::json;
using namespace api::testing;
using namespace std::chrono_literals;

// The service's cap with another limit.
queue::UnfinishedJobCap UnfinishedCap(size_t max_per_user) {
  queue::UnfinishedJobCap cap = jobs::UnfinishedCap();
  cap.max_per_user = max_per_user;
  return cap;
}

// Counts provider calls; every call waits until Open (or shutdown).
class CountingProvider {
 public:
  queue::Handler Handler() {
    return [this](const Context& ctx, const queue::Job&) {
      ++calls;
      std::unique_lock lock(mu_);
      while (!open_ && !ctx.Done()) opened_.wait_for(lock, 10ms);
      return Error();
    };
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    opened_.notify_all();
  }
  std::atomic<int> calls{0};

 private:
  std::mutex mu_;
  std::condition_variable opened_;
  bool open_ = false;
};

class CostRoutesTest : public RouteTableTest {
 protected:
  // A server whose queue runs the persona and album jobs through `provider`.
  std::unique_ptr<TestServer> Start(int rate_limit, size_t cap) {
    jobs = std::make_shared<queue::MemoryQueue>(
        Context(), logging::Logger(), queue::MemoryQueueOptions{.unfinished_cap = UnfinishedCap(cap)});
    for (std::string_view type : {jobs::kTypeGenerateSpec, jobs::kTypeGenerateAnchor, jobs::kTypeGenerateShot}) {
      jobs->RegisterHandler(type, provider.Handler());
    }
    albums = std::make_shared<adapter::memory::AlbumRepository>();
    personas = std::make_shared<adapter::memory::PersonaRepository>();
    Dependencies deps = InMemoryDependencies(service_, hub_);
    deps.producer = jobs;
    deps.job_reader = jobs;
    deps.album_service = std::make_shared<service::AlbumService>(albums, jobs, logging::Logger(), jobs);
    deps.persona_service = std::make_shared<service::PersonaService>(personas, jobs, deps.publisher, logging::Logger());
    deps.settings.generation_rate_limit = rate_limit;
    return std::make_unique<TestServer>(deps);
  }

  // A portrait album (6 shots) of the caller whose anchor exists.
  std::string AlbumWithAnchor(const TestServer& server, const std::string& token, const std::string& user_id) {
    Reply created = server.Call("POST", "/albums",
                                json{{"name", "Me"}, {"subjectDesc", "a woman"}, {"templateSet", "portrait"},
                                     {"shots", {{{"label", "x"}, {"direction", "y"}}}}}
                                    .dump(),
                                token);
    EXPECT_EQ(created.status, 201) << created.text;
    const std::string id = created.body["data"]["id"];
    EXPECT_FALSE(albums->UpdateAnchor(Context(), id, user_id, "http://store.test/anchor.png", ""));
    return id;
  }

  static std::string UserID(const TestServer& server, const std::string& token) {
    return server.Call("GET", "/auth/me", "", token).body["data"]["id"];
  }

  // Waits (boundedly) until `n` provider calls have been made.
  bool CallsReach(int n) {
    for (int i = 0; i < 500 && provider.calls < n; ++i) std::this_thread::sleep_for(10ms);
    return provider.calls >= n;
  }

  // Waits (boundedly) until every job with one of the ids has finished.
  bool Finished(const std::vector<std::string>& ids) {
    for (int i = 0; i < 500; ++i) {
      bool all = true;
      for (const std::string& id : ids) {
        Result<queue::Job> job = jobs->GetJob(Context(), id);
        all = all && job && job->status == queue::JobStatus::kCompleted;
      }
      if (all) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Declared first: destroyed after the queue that runs its calls.
  CountingProvider provider;
  std::shared_ptr<queue::MemoryQueue> jobs;
  std::shared_ptr<adapter::memory::AlbumRepository> albums;
  std::shared_ptr<adapter::memory::PersonaRepository> personas;

  void TearDown() override {
    provider.Open();
    if (jobs) jobs->Shutdown();
  }
};

// A persona body; each has its own name, so that two made within one
// millisecond do not share a handle.
std::string Persona() {
  static std::atomic<int> next{0};
  return json{{"description", "violinist" + std::to_string(++next) + " from oslo"}, {"gender", "woman"}}.dump();
}

TEST_F(CostRoutesTest, TheGenerationLimitCountsEveryCostRouteTogether) {
  auto server = Start(/*rate_limit=*/3, /*cap=*/100);
  struct Case {
    std::string name;
    std::vector<std::string> paths;  // "" stands for POST /personas
  };
  const std::vector<Case> cases = {
      {"personas", {"", "", "", ""}},
      {"anchor", {"/anchor", "/anchor", "/anchor", "/anchor"}},
      {"one shot", {"/shots/0", "/shots/1", "/shots/2", "/shots/3"}},
      {"all shots", {"/shots", "/shots", "/shots", "/shots"}},
      {"mixed", {"", "/anchor", "/shots/0", "/shots"}},
  };
  int user = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string token = server->Register("limit" + std::to_string(++user) + "@example.com");
    const std::string album = AlbumWithAnchor(*server, token, UserID(*server, token));
    std::vector<int> statuses;
    for (const std::string& path : c.paths) {
      Reply reply = path.empty() ? server->Call("POST", "/personas", Persona(), token)
                                 : server->Call("POST", "/albums/" + album + path, "", token);
      statuses.push_back(reply.status);
    }
    EXPECT_NE(statuses[0], 429);
    EXPECT_NE(statuses[2], 429);
    EXPECT_EQ(statuses[3], 429);
  }
}

TEST_F(CostRoutesTest, TheUnfinishedJobsCapCountsPersonasAnchorsAndShots) {
  auto server = Start(/*rate_limit=*/100, /*cap=*/3);
  const std::string ann = server->Register("ann@example.com");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(server->Call("POST", "/personas", Persona(), ann).status, 202);
  Reply refused = server->Call("POST", "/personas", Persona(), ann);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(ErrorMessage(refused), "too many jobs in progress");
  EXPECT_EQ(server->Call("GET", "/personas", "", ann).body["data"].size(), 3u) << "a refused persona is not recorded";
  ASSERT_TRUE(CallsReach(3));

  // The anchor and single shots fill the same places.
  const std::string bob = server->Register("bob@example.com");
  const std::string album = AlbumWithAnchor(*server, bob, UserID(*server, bob));
  EXPECT_EQ(server->Call("POST", "/albums/" + album + "/anchor", "", bob).status, 202);
  EXPECT_EQ(server->Call("POST", "/albums/" + album + "/shots/0", "", bob).status, 202);
  EXPECT_EQ(server->Call("POST", "/albums/" + album + "/shots/1", "", bob).status, 202);
  EXPECT_EQ(server->Call("POST", "/albums/" + album + "/shots/2", "", bob).status, 429);
  ASSERT_TRUE(CallsReach(6));
  EXPECT_EQ(provider.calls, 6) << "a refused request reaches no provider";
}

TEST_F(CostRoutesTest, AllShotsIsOneBatchAndASecondBatchWaits) {
  auto server = Start(/*rate_limit=*/100, /*cap=*/3);
  const std::string token = server->Register("carla@example.com");
  const std::string user_id = UserID(*server, token);
  const std::string first = AlbumWithAnchor(*server, token, user_id);
  const std::string second = AlbumWithAnchor(*server, token, user_id);

  Reply batch = server->Call("POST", "/albums/" + first + "/shots", "", token);
  ASSERT_EQ(batch.status, 202) << batch.text;
  const std::vector<std::string> batch_ids = batch.body["data"]["jobIds"];
  EXPECT_EQ(batch_ids.size(), 6u) << "the whole batch, though larger than the cap";
  Reply waits = server->Call("POST", "/albums/" + second + "/shots", "", token);
  EXPECT_EQ(waits.status, 429);
  EXPECT_EQ(ErrorMessage(waits), "too many jobs in progress");
  // The batch holds one place of three.
  EXPECT_EQ(server->Call("POST", "/albums/" + second + "/shots/0", "", token).status, 202);
  EXPECT_EQ(server->Call("POST", "/albums/" + second + "/shots/1", "", token).status, 202);
  EXPECT_EQ(server->Call("POST", "/albums/" + second + "/shots/2", "", token).status, 429);
  ASSERT_TRUE(CallsReach(8));

  provider.Open();
  ASSERT_TRUE(Finished(batch_ids));
  Reply next = server->Call("POST", "/albums/" + second + "/shots", "", token);
  EXPECT_EQ(next.status, 202) << next.text;
  EXPECT_EQ(next.body["data"]["jobIds"].size(), 4u);  // shots 2 to 5; 0 and 1 are generating
}

TEST_F(CostRoutesTest, AnAnchorOrShotAlreadyGeneratingIsNotQueuedTwice) {
  auto server = Start(/*rate_limit=*/100, /*cap=*/10);
  const std::string token = server->Register("dan@example.com");
  const std::string album = AlbumWithAnchor(*server, token, UserID(*server, token));
  struct Case {
    std::string path;
    std::string busy;
  };
  std::vector<std::string> queued;
  for (const Case& c : std::vector<Case>{{"/anchor", "anchor is already generating"},
                                         {"/shots/0", "shot is already generating"}}) {
    SCOPED_TRACE(c.path);
    Reply first = server->Call("POST", "/albums/" + album + c.path, "", token);
    ASSERT_EQ(first.status, 202) << first.text;
    queued.push_back(first.body["data"]["jobId"]);
    Reply again = server->Call("POST", "/albums/" + album + c.path, "", token);
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body["error"]["code"], "CONFLICT");
    EXPECT_EQ(ErrorMessage(again), c.busy);
  }
  // Another shot is free; a reset frees a generating one.
  EXPECT_EQ(server->Call("POST", "/albums/" + album + "/shots/1", "", token).status, 202);
  EXPECT_EQ(server->Call("DELETE", "/albums/" + album + "/shots/1", "", token).status, 204);
  EXPECT_EQ(server->Call("POST", "/albums/" + album + "/shots/1", "", token).status, 202);
  ASSERT_TRUE(CallsReach(4));

  // Once the jobs have ended, both may be asked for again.
  provider.Open();
  ASSERT_TRUE(Finished(queued));
  EXPECT_EQ(server->Call("POST", "/albums/" + album + "/anchor", "", token).status, 202);
  EXPECT_EQ(server->Call("POST", "/albums/" + album + "/shots/0", "", token).status, 202);
  ASSERT_TRUE(CallsReach(6));
  EXPECT_EQ(provider.calls, 6);
}

}  // namespace
}  // namespace korvane::api

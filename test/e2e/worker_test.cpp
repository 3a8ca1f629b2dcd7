// Database mode at scale: API instances and korvane-worker processes on one
// PostgreSQL and one Redis (started by the fixtures), a disk store shared by
// all of them, and a stand-in for the AI relay.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pqxx/nontransaction>
#include <pqxx/result>

#include "pkg/database/pool.h"
#include "pkg/http/testing/client.h"
#include "pkg/httpclient/testing/fake_server.h"
#include "pkg/redis/client.h"
#include "test/e2e/client_session.h"
#include "test/e2e/persona_relay.h"
#include "test/e2e/process.h"
#include "test/e2e/relay.h"
#include "test/support/database_fixtures.h"
#include "test/support/child_process.h"
#include "test/support/eventually.h"
#include "test/support/prometheus_server.h"

namespace korvane::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::Eventually;

constexpr const char* kPassword = "Correct-Horse-7";
constexpr const char* kImageBytes = "\x89PNG worker image bytes";

// Holds relay answers until released, so a test can act while a job is
// inside its provider call.
class Gate {
 public:
  void Close() {
    std::lock_guard lock(mu_);
    open_ = false;
  }
  // The flag changes under the lock and the wake-up follows after it is released, so a woken
  // handler need not wait for this thread to let go of the mutex. All waiters are woken because
  // two calls can be held at once: in the paused worker test both the paused worker and the
  // survivor are inside Pass.
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // The wait gives up the mutex, so Close and Open can run while a handler is held here. The
  // predicate lets a call through at once when the gate is already open and sends a spurious
  // wake-up back to waiting. After 120 s the call goes on whether or not the gate was opened: the
  // result of the wait is not looked at.
  void Pass() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 120s, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Open from the start, so a test that never touches the gate gets its relay answers without
  // delay.
  bool open_ = true;
};

class WorkerTest : public testsupport::OwnServersTest {
 protected:
  void SetUp() override {
    OwnServersTest::SetUp();
    // A fatal failure in the base SetUp leaves only that function, not this one, so it has to be
    // asked for here before anything builds on the servers.
    if (HasFatalFailure()) return;
    // mkdtemp replaces the X characters in place, so the template must be a writable string. The
    // pointer it returns points into that string and is copied into storage_dir_ before the string
    // goes away.
    std::string templ = (std::filesystem::temp_directory_path() / "worker-store-XXXXXX").string();
    storage_dir_ = ::mkdtemp(templ.data());
    // Chosen before any process starts, because SharedEnv writes this port into STORAGE_BASE_URL.
    // A test that wants stored URLs to lead to a running instance starts one on this port.
    storage_port_ = FreePort();
    relay_.Handle("/v1/chat/completions", [url = relay_.url()](const httpclient::testing::RecordedRequest& r,
                                                                httpclient::testing::Responder& w) {
      w.Send(200, PersonaChatAnswer(url, json::parse(r.body)));
    });
    relay_.Handle("/files/clip.mp4", [](const httpclient::testing::RecordedRequest&,
                                        httpclient::testing::Responder& w) { w.Send(200, "mp4 bytes"); });
    relay_.Handle(kRelayImagePath, [this](const httpclient::testing::RecordedRequest&,
                                          httpclient::testing::Responder& w) {
      // Counted before the gate, not after the answer: a test that sees the count rise knows that
      // a worker is inside its provider call, even though that call has not been answered.
      ++relay_calls_;
      gate_.Pass();
      w.Send(200, RelayImageAnswer(kImageBytes));
    });
  }

  void TearDown() override {
    // A test that ended early may have left the gate closed, and a handler still held in Pass
    // would otherwise sit there until its 120 s run out.
    gate_.Open();
    // With an error_code the removal reports trouble instead of throwing, and a folder that cannot
    // be removed does not fail the test.
    std::error_code ec;
    std::filesystem::remove_all(storage_dir_, ec);
  }

  // What API instances and workers share. URLs of stored files name the
  // first API instance, which serves the folder like any other.
  std::map<std::string, std::string> SharedEnv() const {
    return {{"APP_ENVIRONMENT", "production"},
            {"LOG_LEVEL", "info"},
            {"JWT_SECRET", "worker-e2e-secret-0123456789abcdef"},
            {"DATABASE_URL", database_url_},
            {"REDIS_URL", redis_->URL()},
            {"STORAGE_DIR", storage_dir_},
            {"STORAGE_BASE_URL", "http://127.0.0.1:" + std::to_string(storage_port_) + "/storage"},
            {"LAOZHANG_API_KEY", "relay-key"},
            {"LAOZHANG_BASE_URL", relay_.url() + "/v1"}};
  }

  // The changes are applied last, so they win over the shared settings as well as the host and
  // port set here. The health check still asks the port argument, so a caller picks another port
  // through that argument and not through SERVER_PORT in the changes.
  std::unique_ptr<ServerProcess> StartAPI(int port, std::map<std::string, std::string> changes = {}) {
    auto env = SharedEnv();
    env["SERVER_HOST"] = "127.0.0.1";
    env["SERVER_PORT"] = std::to_string(port);
    for (auto& [key, value] : changes) env[key] = value;
    auto server = std::make_unique<ServerProcess>(KORVANE_BINARY, std::vector<std::string>{}, env);
    EXPECT_TRUE(WaitHealthy(port, 90s)) << server->Output();
    return server;
  }

  // Unlike StartAPI this reads the health port back from the finished environment, so a test that
  // must know the port can pass its own WORKER_HEALTH_PORT and the wait follows it. Returning only
  // after /ready has answered lets callers act on a running worker. The 200 ms heartbeat is a
  // default that the changes can replace.
  std::unique_ptr<ServerProcess> StartWorker(std::map<std::string, std::string> changes = {}) {
    auto env = SharedEnv();
    env["WORKER_HEALTH_PORT"] = std::to_string(FreePort());
    env["WORKER_HEARTBEAT"] = "200ms";
    for (auto& [key, value] : changes) env[key] = value;
    auto worker = std::make_unique<ServerProcess>(KORVANE_WORKER_BINARY, std::vector<std::string>{}, env);
    EXPECT_TRUE(WaitHealthy(std::stoi(env["WORKER_HEALTH_PORT"]), 90s, "/ready")) << worker->Output();
    return worker;
  }

  // Registers an account on the instance and signs it in.
  SignedIn Account(http::testing::Client& client, const std::string& email) {
    auto registered = client.Post("/api/korvane/auth/register", json{{"email", email}, {"password", kPassword}}.dump());
    EXPECT_TRUE(registered && registered->status == 201) << (registered ? registered->body : registered.error().message());
    auto session = SignIn(client, email, kPassword);
    // The operands streamed into a gtest assertion are evaluated only when it fails, so error() is
    // not called on a session that succeeded.
    EXPECT_TRUE(session) << session.error().message();
    // After a failed sign-in the caller gets an empty session: the failure is already recorded,
    // and the requests that follow carry no valid sign-in.
    return session ? *session : SignedIn{};
  }

  // Runs SQL as only a test may.
  pqxx::result Query(const std::string& sql) {
    // The pool is opened by the first query of a test and kept for the rest of it, so polling
    // through JobStatus does not reconnect each time.
    if (!pool_) pool_ = *database::Connect(Context::Background(), database_url_, {});
    pqxx::result rows;
    // A nontransaction commits each statement by itself, so a row inserted here is visible to the
    // workers as soon as the call returns, and each read sees what other processes have committed
    // by then. The rows are carried out through the capture because Run itself returns only an
    // error.
    Error err = pool_->Run(Context::Background(), [&](pqxx::connection_base& c) { rows = pqxx::nontransaction(c).exec(sql); });
    EXPECT_FALSE(err) << err.message();
    return rows;
  }

  // An id without a row gives an empty string, as does a failed query, so a caller that polls for
  // a named status simply keeps polling instead of indexing an empty result.
  std::string JobStatus(const std::string& id) {
    pqxx::result rows = Query("SELECT status FROM jobs WHERE id = '" + id + "'");
    return rows.empty() ? "" : rows[0][0].c_str();
  }

  // Two API instances and two workers; instance A listens on the port the
  // stored URLs name.
  struct TwoOfEach {
    // Kept beside the clients because EventStream::Open takes a port and not a client.
    int port_b;
    std::unique_ptr<ServerProcess> api_a, api_b, worker_1, worker_2;
    http::testing::Client client_a, client_b;

    // Either worker may have claimed a given job, so failure messages print the output of both.
    std::string WorkersOutput() const { return worker_1->Output() + worker_2->Output(); }
  };
  // Workers whose rows stay live through a busy moment: with the 200 ms
  // heartbeat a maintenance loop late by 800 ms (a loaded machine, a
  // sanitizer build) reads as a dead fleet and an enqueue answers 503. The
  // tests of dead workers keep the short one.
  inline static const std::map<std::string, std::string> kSteadyHeartbeat{{"WORKER_HEARTBEAT", "1s"}};

  // The braced initialisers run from top to bottom, and each start waits for its process to be
  // healthy, so all four are up before the clients are made and the test gets the struct.
  TwoOfEach StartTwoOfEach() {
    const int port_b = FreePort();
    return TwoOfEach{.port_b = port_b,
                     .api_a = StartAPI(storage_port_),
                     .api_b = StartAPI(port_b),
                     .worker_1 = StartWorker(kSteadyHeartbeat),
                     .worker_2 = StartWorker(kSteadyHeartbeat),
                     .client_a = http::testing::Client(storage_port_, 30s),
                     .client_b = http::testing::Client(port_b, 30s)};
  }

  // Expects 202, not 200, because the instance only queues the work: the returned id is what the
  // caller follows through the jobs table or the event stream. If no answer came at all, the id is
  // empty.
  std::string PostImage(http::testing::Client& client, const SignedIn& session) {
    auto accepted = client.Post("/api/korvane/generate/image", json{{"prompt", "a red fox"}}.dump(), "application/json",
                                session.auth);
    EXPECT_TRUE(accepted && accepted->status == 202) << (accepted ? accepted->body : accepted.error().message());
    return accepted ? json::parse(accepted->body)["data"]["jobId"].get<std::string>() : "";
  }

  // One API instance with a signed-in account, and a worker (with `changes`)
  // that holds the account's image job inside its provider call: the gate
  // stays closed until the test opens it.
  struct HeldJob {
    std::unique_ptr<ServerProcess> api, worker;
    std::string job_id;
    SignedIn session;
    std::optional<EventStream> events;  // the account's stream, opened before the job
  };
  // The order of the steps matters. The stream is open before the job exists, so it cannot miss
  // the first event, and the gate is closed before the job is posted, so the relay cannot answer
  // it early. The worker is the only one running at this point, so the held call is certainly its
  // own.
  HeldJob HoldAJob(const std::string& email, std::map<std::string, std::string> changes) {
    HeldJob held{.api = StartAPI(storage_port_), .worker = nullptr, .job_id = "", .session = {}, .events = {}};
    http::testing::Client client(storage_port_, 30s);
    held.session = Account(client, email);
    auto events = EventStream::Open(storage_port_, "user:" + held.session.user_id, held.session.auth, 60s);
    EXPECT_TRUE(events) << events.error().message();
    // If the stream could not be opened the optional stays empty, which is why the tests that read
    // events assert on it first.
    if (events) held.events.emplace(std::move(*events));
    gate_.Close();
    held.worker = StartWorker(std::move(changes));
    held.job_id = PostImage(client, held.session);
    // The count starts at 0 in each fixture, so the first relay call is this job's. The check is
    // not fatal here; a caller that would go on to signal the worker can assert the count again.
    EXPECT_TRUE(Eventually([&] { return relay_calls_ >= 1; }, 60s)) << held.worker->Output();
    return held;
  }

  // The types of the events the stream gets up to a marker the test
  // publishes itself once the workers are done: whatever a worker sent
  // before then is in the list.
  std::vector<std::string> EventTypesUpToAMarker(EventStream& events, const SignedIn& session) {
    std::this_thread::sleep_for(500ms);  // the workers' publishers drain their queues
    redis::Client publisher(*redis::ParseURL(redis_->URL()));
    // The stream was opened on "user:" plus the id and the Redis channel is the same name after
    // "sse:", so the marker takes the road of the workers' own events. Redis delivers the messages
    // of one channel in the order it received them, so what was published earlier arrives ahead of
    // the marker.
    EXPECT_TRUE(publisher.Publish(Context::Background(), "sse:user:" + session.user_id, R"({"type":"marker"})"));
    std::vector<std::string> types;
    for (;;) {
      Result<json> event = events.Next();
      if (!event) {
        // Returns the types gathered so far rather than nothing, so the caller's counts still run
        // and add to the report.
        ADD_FAILURE() << event.error().message();
        return types;
      }
      if ((*event)["type"] == "marker") return types;
      types.push_back((*event)["type"]);
    }
  }

  // Null until the first Query.
  std::shared_ptr<database::Pool> pool_;
  std::string storage_dir_;
  // The port of instance A, and the one that stored file URLs name.
  int storage_port_ = 0;
  httpclient::testing::FakeServer relay_;
  // Atomic because the relay's handler raises it while the test thread polls it.
  std::atomic<int> relay_calls_{0};
  Gate gate_;
};

// Each step crosses a process border: the job is posted on A, run by either worker, and its events
// are read on B. Then both instances are asked for the result and the file, which shows that
// neither depends on having taken the job itself.
TEST_F(WorkerTest, TwoInstancesAndTwoWorkersShareJobsEventsAndFiles) {
  TwoOfEach c = StartTwoOfEach();
  SignedIn session = Account(c.client_a, "ann@example.com");
  auto events = EventStream::Open(c.port_b, "user:" + session.user_id, session.auth, 30s);
  ASSERT_TRUE(events) << events.error().message();
  // The relay of instance B is subscribed once a stream is open there; the
  // job is posted on A.
  const std::string job_id = PostImage(c.client_a, session);

  std::vector<json> seen;
  // A failed job ends the loop too, so the count below reports it at once instead of the stream
  // running into its timeout. The emptiness test comes first because back() needs an element.
  while (seen.empty() || (seen.back()["type"] != "generation_complete" && seen.back()["type"] != "generation_failed")) {
    Result<json> event = events->Next();
    ASSERT_TRUE(event) << event.error().message() << "\n" << c.WorkersOutput();
    seen.push_back(*event);
  }
  // Fatal, because the lines below index the list up to 2. An event sent twice, or a second run of
  // the job, would make it longer.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0]["type"], "generation_started");
  EXPECT_EQ(seen[1]["type"], "generation_progress");
  for (const json& event : seen) EXPECT_EQ(event["jobId"], job_id);
  const std::string url = seen[2]["result"]["images"][0]["data"];

  for (http::testing::Client* client : {&c.client_a, &c.client_b}) {
    json data;
    EXPECT_TRUE(Eventually([&] {
      auto status = client->Get("/api/korvane/generate/jobs/" + job_id, session.auth);
      if (!status || status->status != 200) return false;
      data = json::parse(status->body)["data"];
      return data["status"] == "completed";
    }, 30s));
    // A client that missed the completion reads its result here.
    EXPECT_EQ(data["result"], seen[2]["result"]) << data.dump();
    // Either instance serves the file a worker stored.
    auto file = client->Get(url.substr(url.find("/storage/")));
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(file->body, kImageBytes);
  }
  EXPECT_NE(c.worker_1->Output().find("worker started"), std::string::npos) << c.worker_1->Output();
}

// The claim of a worker that can no longer speak for itself must pass to another. SIGKILL gives
// the first worker no chance to release the job, so only the silence of its heartbeat, 2 s here,
// can free it.
TEST_F(WorkerTest, AJobOfAKilledWorkerIsFinishedByAnotherOnce) {
  HeldJob held = HoldAJob("bob@example.com", {{"WORKER_STALE_AFTER", "2s"}});
  ASSERT_GE(relay_calls_.load(), 1) << "the job never reached the relay";
  const std::unique_ptr<ServerProcess>& doomed = held.worker;
  const std::string& job_id = held.job_id;
  // Ready before the kill, so the job's second run depends on the stale timeout and not on how
  // long a process takes to start.
  auto survivor = StartWorker({{"WORKER_STALE_AFTER", "2s"}, {"WORKER_POLL_INTERVAL", "200ms"}});
  doomed->Signal(SIGKILL);
  // A death by signal is reported the way a shell does it, as 128 plus the signal number: 137 for
  // SIGKILL, which is 9.
  EXPECT_EQ(doomed->Wait(30s), 128 + SIGKILL);
  // Opened only once the first worker is gone, so the answer to its call cannot complete the job;
  // only a new run can.
  gate_.Open();

  ASSERT_TRUE(Eventually([&] { return JobStatus(job_id) == "completed"; }, 90s)) << survivor->Output();
  // Counts the whole table instead of the one id, so a second row made for the same work would
  // show up as well.
  EXPECT_EQ(Query("SELECT count(*) FROM jobs WHERE status = 'completed'")[0][0].as<int>(), 1);
  // One call from the killed worker and one from the survivor make 2. A third would mean that the
  // job was run once more than needed.
  EXPECT_EQ(relay_calls_.load(), 2) << "the second worker ran the job again, once";
}

TEST_F(WorkerTest, AWorkerPausedPastTheStaleTimeoutReportsNoFailure) {
  HeldJob held = HoldAJob("eve@example.com", {{"WORKER_STALE_AFTER", "2s"}});
  ASSERT_TRUE(held.events);
  // A stopped process sends no heartbeats but keeps its memory, so when it wakes it still holds
  // the run whose claim has passed to another worker in the meantime.
  held.worker->Signal(SIGSTOP);
  auto survivor = StartWorker({{"WORKER_STALE_AFTER", "2s"}, {"WORKER_POLL_INTERVAL", "200ms"}});
  // The second relay call proves that the survivor has taken the job. Without this wait the first
  // worker could wake before its claim went stale, carry on with its heartbeats and keep the job.
  ASSERT_TRUE(Eventually([&] { return relay_calls_ >= 2; }, 60s)) << survivor->Output();
  // Awake again, the paused worker finds its claim gone and drops its run,
  // which fails as its provider call is cut short.
  held.worker->Signal(SIGCONT);
  // The gate stays closed until the worker has noticed the loss. If it opened earlier, the
  // awakened worker could get its answer and finish its own run before finding the claim gone.
  ASSERT_TRUE(Eventually([&] { return held.worker->Output().find("job lost") != std::string::npos; }, 60s))
      << held.worker->Output();
  gate_.Open();
  ASSERT_TRUE(Eventually([&] { return JobStatus(held.job_id) == "completed"; }, 60s)) << survivor->Output();

  std::vector<std::string> types = EventTypesUpToAMarker(*held.events, held.session);
  EXPECT_EQ(std::count(types.begin(), types.end(), "generation_failed"), 0) << held.worker->Output();
  // Exactly one completion: the survivor's. The run that was dropped must announce neither success
  // nor failure to the account's stream.
  EXPECT_EQ(std::count(types.begin(), types.end(), "generation_complete"), 1);
  EXPECT_EQ(held.worker->Output().find(R"("level":"ERROR","msg":"image generation failed")"), std::string::npos)
      << held.worker->Output();
  pqxx::result row = Query("SELECT retry_count, worker_id FROM jobs WHERE id = '" + held.job_id + "'");
  // Being taken over is not a failed attempt, so the count of retries stays at 0.
  EXPECT_EQ(row[0][0].as<int>(), 0);
  EXPECT_NE(std::string(row[0][1].c_str()), "") << "the survivor's";
}

// The two halves use one job. The first worker gets a grace of 1 s while the gate is closed, so it
// cannot finish and has to give the job back; the second worker then claims that same row and
// completes it.
TEST_F(WorkerTest, SigtermPutsAnUnfinishedJobBackWithoutCountingARetry) {
  HeldJob held = HoldAJob("cy@example.com", {{"WORKER_SHUTDOWN_GRACE", "1s"}});
  ASSERT_GE(relay_calls_.load(), 1) << "the job never reached the relay";
  const std::unique_ptr<ServerProcess>& worker = held.worker;
  const std::string& job_id = held.job_id;
  worker->Signal(SIGTERM);
  EXPECT_EQ(worker->Wait(60s), 0) << worker->Output();
  // The NULL test is done in SQL and comes back as a boolean, so a cleared worker_id cannot be
  // confused with an empty text.
  pqxx::result row = Query("SELECT status, retry_count, worker_id IS NULL FROM jobs WHERE id = '" + job_id + "'");
  EXPECT_EQ(std::string(row[0][0].c_str()), "pending");
  EXPECT_EQ(row[0][1].as<int>(), 0);
  EXPECT_TRUE(row[0][2].as<bool>());
  EXPECT_NE(worker->Output().find("job released"), std::string::npos) << worker->Output();

  EXPECT_EQ(worker->Output().find(R"("level":"ERROR","msg":"image generation failed")"), std::string::npos)
      << "a release is no failure\n" << worker->Output();

  // A job that finishes within the grace is completed, not released.
  gate_.Open();
  auto second = StartWorker({{"WORKER_SHUTDOWN_GRACE", "60s"}});
  ASSERT_TRUE(Eventually([&] { return JobStatus(job_id) == "completed"; }, 60s)) << second->Output();
  second->Signal(SIGTERM);
  // The wait is longer than the 60 s grace, so a worker that used all of it would still be seen to
  // exit by itself.
  EXPECT_EQ(second->Wait(90s), 0) << second->Output();
  ASSERT_TRUE(held.events);
  // The stream has been open since before the job was posted, so the list covers both workers: the
  // release by the first must not appear as a failure, and the completion must appear once.
  std::vector<std::string> types = EventTypesUpToAMarker(*held.events, held.session);
  EXPECT_EQ(std::count(types.begin(), types.end(), "generation_failed"), 0);
  EXPECT_EQ(std::count(types.begin(), types.end(), "generation_complete"), 1);
}

// Rows go straight into the table, past the API, so that the worker meets payloads and a job type
// of the test's choosing. A single worker handles them all, and its survival is part of the check.
TEST_F(WorkerTest, BadRowsFailWithAClearErrorAndTheWorkerGoesOn) {
  auto worker = StartWorker();
  struct Row {
    const char* type;
    const char* payload;
    const char* error;  // a part of the recorded error
  };
  const Row rows[] = {
      {"generate_image", "\"not an object\"", ""},
      {"generate_image", "{}", ""},
  };
  std::vector<std::string> ids;
  for (const Row& row : rows) {
    pqxx::result inserted = Query(std::string("INSERT INTO jobs (id, job_type, payload, max_retries) VALUES "
                                              "(gen_random_uuid(), '") +
                                  row.type + "', '" + row.payload + "'::jsonb, 1) RETURNING id");
    ids.push_back(inserted[0][0].c_str());
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    // Names the payload in the message of any failure inside the loop.
    SCOPED_TRACE(rows[i].payload);
    ASSERT_TRUE(Eventually([&] { return JobStatus(ids[i]) == "failed"; }, 60s)) << worker->Output();
    std::string error = Query("SELECT error FROM jobs WHERE id = '" + ids[i] + "'")[0][0].c_str();
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error.find(rows[i].error), std::string::npos) << error;
  }
  // A type no worker handles is never claimed: it waits for one that does.
  const std::string coffee = Query("INSERT INTO jobs (id, job_type, payload, max_retries) VALUES "
                                   "(gen_random_uuid(), 'make_coffee', '{}'::jsonb, 1) RETURNING id")[0][0].c_str();
  // This row is inserted after the coffee row and serves as a barrier: once the worker has failed
  // it, it has been claiming jobs while the coffee row was there, so finding that row untouched
  // means something without a fixed sleep.
  const std::string image = Query("INSERT INTO jobs (id, job_type, payload, max_retries) VALUES "
                                  "(gen_random_uuid(), 'generate_image', '{}'::jsonb, 1) RETURNING id")[0][0].c_str();
  ASSERT_TRUE(Eventually([&] { return JobStatus(image) == "failed"; }, 60s)) << worker->Output();
  pqxx::result row = Query("SELECT status, retry_count, worker_id IS NULL FROM jobs WHERE id = '" + coffee + "'");
  EXPECT_EQ(std::string(row[0][0].c_str()), "pending");
  EXPECT_EQ(row[0][1].as<int>(), 0);
  EXPECT_TRUE(row[0][2].as<bool>());
  // A wait of zero that returns no exit status means that the process is still alive after all the
  // bad rows.
  EXPECT_EQ(worker->Wait(0ms), std::nullopt) << "the worker still ran (this ends it)";
}

// Three states are walked through in order: no worker registered yet, where jobs queue; a
// registered worker that has gone silent, where they are refused; and a live worker again, where
// they are accepted.
TEST_F(WorkerTest, AnInstanceAnswers503OnlyWhileRegisteredWorkersCannotRunTheType) {
  auto api = StartAPI(storage_port_);
  http::testing::Client client(storage_port_, 30s);
  SignedIn session = Account(client, "fay@example.com");
  // PostImage expects a 202 and would record a failure here; this one hands back the bare answer,
  // so that a 503 can be awaited.
  auto post_image = [&] {
    return client.Post("/api/korvane/generate/image", json{{"prompt", "a red fox"}}.dump(), "application/json",
                       session.auth);
  };
  // No worker of ours has ever registered: queued as always, and it waits.
  const std::string waiting = PostImage(client, session);
  EXPECT_EQ(JobStatus(waiting), "pending");

  auto worker = StartWorker();
  ASSERT_TRUE(Eventually([&] { return JobStatus(waiting) == "completed"; }, 60s)) << worker->Output();
  // The worker records itself from its maintenance thread, beside its
  // claimers: the row may come a moment after the first job.
  pqxx::result rows;
  // The rows are assigned outside the lambda's scope, so the last reading is still there for the
  // checks that follow. Exactly one row is expected, as only one worker has been started.
  ASSERT_TRUE(Eventually([&] {
    rows = Query("SELECT host, array_to_string(job_types, ','), concurrency FROM workers");
    return rows.size() == 1u;
  }, 30s)) << rows.size() << " rows\n" << worker->Output();
  EXPECT_NE(std::string(rows[0][1].c_str()).find("generate_image"), std::string::npos) << rows[0][1].c_str();
  // The test passes no concurrency setting, so this is the worker's default.
  EXPECT_EQ(rows[0][2].as<int>(), 32);

  // The only worker dies; its row stays, silent. Within a few of its
  // heartbeats (and a second of the instance's reading) nothing is queued.
  worker->Signal(SIGKILL);
  EXPECT_EQ(worker->Wait(30s), 128 + SIGKILL);
  std::optional<http::testing::Response> refused;
  // Until the instance counts the worker as dead, these posts are still accepted and each adds a
  // job. That is why the number of rows is read only after the first refusal, and why the one
  // further refusal is then compared with it.
  ASSERT_TRUE(Eventually([&] {
    std::this_thread::sleep_for(300ms);
    auto answer = post_image();
    if (answer && answer->status == 503) refused = *answer;
    return refused.has_value();
  }, 30s)) << api->Output();
  json error = json::parse(refused->body)["error"];
  EXPECT_EQ(error["code"], "SERVICE_UNAVAILABLE");
  EXPECT_EQ(error["message"], "no worker can run generate_image jobs");
  const int queued = Query("SELECT count(*) FROM jobs")[0][0].as<int>();
  ASSERT_EQ(post_image()->status, 503);
  EXPECT_EQ(Query("SELECT count(*) FROM jobs")[0][0].as<int>(), queued) << "a refused job leaves no row";

  // A worker that comes back is heard of within a second.
  auto back = StartWorker();
  EXPECT_TRUE(Eventually([&] {
    std::this_thread::sleep_for(300ms);
    auto answer = post_image();
    return answer && answer->status == 202;
  }, 30s)) << back->Output();
}

// Readiness must turn to 503 while Redis is paused and return to 200 when it resumes, with the
// same worker process throughout.
TEST_F(WorkerTest, ReadyAnswersWithinItsDeadlineWhileRedisHangs) {
  const int health_port = FreePort();
  auto worker = StartWorker({{"WORKER_HEALTH_PORT", std::to_string(health_port)}});
  // A client that waits no longer than a supervisor's deadline.
  http::testing::Client health(health_port, 2500ms);
  redis_->Pause();
  EXPECT_TRUE(Eventually([&] {
    auto ready = health.Get("/ready");
    // An EXPECT inside the poll: one request that gets no answer within 2.5 s fails the test, even
    // if a later attempt brings the 503.
    EXPECT_TRUE(ready) << "it must answer, not hang: " << ready.error().message();
    return ready && ready->status == 503;
  }, 30s));
  redis_->Resume();
  EXPECT_TRUE(Eventually([&] {
    auto ready = health.Get("/ready");
    return ready && ready->status == 200;
  }, 30s)) << worker->Output();
}

// True when a TCP connection to ip:port is accepted.
bool Accepts(const char* ip, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The address structure holds the port in network byte order.
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, ip, &address.sin_addr);
  // A loopback address with no listener on the port refuses the connection at once, so a false
  // answer does not wait for a timeout. The descriptor is closed on both outcomes.
  const bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return accepted;
}

// The worker's records follow LOG_LEVEL and LOG_FORMAT as the API's do, and
// its health listener binds where WORKER_HEALTH_HOST says (every interface
// by default; 127.0.0.2 is another loopback address on Linux).
TEST_F(WorkerTest, LogSettingsAndTheHealthHostAreHonoured) {
  // One worker is started per case, and each case checks the listener's address and the log output
  // together.
  struct Case {
    const char* name;
    std::map<std::string, std::string> changes;
    bool on_another_address;
    const char* found;    // in the output
    const char* missing;  // never in it
  };
  const Case cases[] = {
      {"text on loopback only",
       {{"LOG_FORMAT", "text"}, {"WORKER_HEALTH_HOST", "127.0.0.1"}},
       false, "level=INFO msg=\"worker started\"", "{\"time\""},
      {"warnings and worse", {{"LOG_LEVEL", "warn"}}, true, "", "worker started"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int port = FreePort();
    // The table is const, so the port is added to a copy.
    auto changes = c.changes;
    changes["WORKER_HEALTH_PORT"] = std::to_string(port);
    auto worker = StartWorker(changes);
    // Probed while the worker runs. Its output is read only after it has exited, so a line written
    // late or during shutdown is included in the search.
    EXPECT_EQ(Accepts("127.0.0.2", port), c.on_another_address);
    worker->Signal(SIGTERM);
    EXPECT_EQ(worker->Wait(60s), 0);
    const std::string output = worker->Output();
    EXPECT_NE(output.find(c.found), std::string::npos) << output;
    EXPECT_EQ(output.find(c.missing), std::string::npos) << output;
  }
}

// Each case blanks one setting of an otherwise working environment, so the exit can be put down to
// that setting. The message must name what to set.
TEST_F(WorkerTest, StartUpRefusesStoresAndSettingsItCannotServe) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> changes;
    std::vector<const char*> said;
  };
  const Case cases[] = {
      {"memory store", {{"STORAGE_DIR", ""}}, {"STORAGE_DIR", "GCS_BUCKET"}},
      {"no database", {{"DATABASE_URL", ""}}, {"DATABASE_URL must be set"}},
      {"no Redis", {{"REDIS_URL", ""}}, {"REDIS_URL must be set"}},
      {"no AI provider", {{"LAOZHANG_API_KEY", ""}}, {"no job handlers", "LAOZHANG_API_KEY", "GEMINI_API_KEY"}},
  };
  for (const Case& c : cases) {
    // Built by hand because StartWorker waits for /ready, which a worker that refuses to start
    // does not give; here the process is expected to end by itself with status 1.
    auto env = SharedEnv();
    env["WORKER_HEALTH_PORT"] = std::to_string(FreePort());
    for (const auto& [key, value] : c.changes) env[key] = value;
    ServerProcess worker(KORVANE_WORKER_BINARY, {}, env);
    EXPECT_EQ(worker.Wait(60s), 1) << c.name << "\n" << worker.Output();
    for (const char* text : c.said) EXPECT_NE(worker.Output().find(text), std::string::npos) << c.name << worker.Output();
  }
}

// Work is created on one instance and read on the other throughout, so a result kept only in the
// memory of one process would not be found.
TEST_F(WorkerTest, PersonasAndAlbumsMadeByWorkersAreSeenOnEveryInstance) {
  TwoOfEach c = StartTwoOfEach();
  SignedIn session = Account(c.client_a, "dee@example.com");

  // A persona created on A is filled in by a worker and read "complete" on B.
  auto created = c.client_a.Post("/api/korvane/personas",
                                 json{{"description", "a travel blogger who surfs"}, {"gender", "woman"}}.dump(),
                                 "application/json", session.auth);
  ASSERT_TRUE(created && created->status == 202) << (created ? created->body : created.error().message());
  const std::string persona_id = json::parse(created->body)["data"]["id"];
  json persona;
  EXPECT_TRUE(Eventually([&] {
    auto got = c.client_b.Get("/api/korvane/personas/" + persona_id, session.auth);
    if (!got || got->status != 200) return false;
    persona = json::parse(got->body)["data"];
    // A failed persona ends the poll as well, so the check below reports it with its contents
    // instead of after 120 s.
    return persona["status"] == "complete" || persona["status"] == "failed";
  }, 120s)) << c.WorkersOutput();
  EXPECT_EQ(persona["status"], "complete") << persona.dump();
  EXPECT_EQ(persona["image_urls"].size(), 20u);

  // An album made on A: its anchor and shots come from the workers, and both
  // instances see them.
  auto album = c.client_a.Post("/api/korvane/albums",
                               json{{"name", "Lamp"},
                                    {"subjectDesc", "a brass desk lamp"},
                                    {"templateSet", "product"},
                                    {"shots", {{{"label", "ignored"}, {"direction", "ignored"}}}}}
                                   .dump(),
                               "application/json", session.auth);
  ASSERT_TRUE(album && album->status == 201) << (album ? album->body : album.error().message());
  const std::string album_id = json::parse(album->body)["data"]["id"];
  const std::string album_path = "/api/korvane/albums/" + album_id;
  auto anchor = c.client_a.Post(album_path + "/anchor", "", "application/json", session.auth);
  ASSERT_TRUE(anchor && anchor->status == 202) << (anchor ? anchor->body : anchor.error().message());
  // The shots are requested only once the anchor is visible, and it is looked for on B because B
  // is the instance that takes the next request.
  ASSERT_TRUE(Eventually([&] {
    auto got = c.client_b.Get(album_path, session.auth);
    return got && got->status == 200 && !json::parse(got->body)["data"]["anchorUrl"].get<std::string>().empty();
  }, 60s)) << c.WorkersOutput();
  auto shots = c.client_b.Post(album_path + "/shots", "", "application/json", session.auth);
  ASSERT_TRUE(shots && shots->status == 202) << (shots ? shots->body : shots.error().message());
  for (http::testing::Client* client : {&c.client_a, &c.client_b}) {
    json seen;
    EXPECT_TRUE(Eventually([&] {
      auto got = client->Get(album_path, session.auth);
      if (!got || got->status != 200) return false;
      seen = json::parse(got->body)["data"];
      // A list without shots would pass this loop at once, so the size is checked after the poll.
      for (const json& shot : seen["shots"]) {
        if (shot["status"] != "complete") return false;
      }
      return true;
    }, 60s)) << seen.dump();
    // One shot was posted and four are expected: the "product" template set supplies the list, and
    // the posted entry labelled "ignored" is not used.
    EXPECT_EQ(seen["shots"].size(), 4u);
  }
}

// The metrics of an instance and a worker, as the operator's tools read
// them: promtool accepts both pages, and a real Prometheus server scraping
// both sees the job counters move.
TEST_F(WorkerTest, MetricsPassPromtoolAndReachPrometheus) {
  const std::string promtool = testsupport::PromtoolBinary();
  ASSERT_FALSE(promtool.empty()) << "promtool is not installed (run scripts/install-deps)";
  // The instance gets an address of its own for metrics, while the worker serves them on its
  // health port, so the two scrape targets are found in different ways.
  const int metrics_port = FreePort();
  auto api = StartAPI(storage_port_, {{"METRICS_ADDR", "127.0.0.1:" + std::to_string(metrics_port)}});
  const int worker_port = FreePort();
  auto worker = StartWorker({{"WORKER_HEALTH_PORT", std::to_string(worker_port)}});
  auto prometheus = testsupport::PrometheusServer::Start(
      {"127.0.0.1:" + std::to_string(metrics_port), "127.0.0.1:" + std::to_string(worker_port)});
  ASSERT_TRUE(prometheus) << prometheus.error().message();

  http::testing::Client client(storage_port_, 30s);
  SignedIn session = Account(client, "mia@example.com");
  const std::string job_id = PostImage(client, session);
  // Prometheus runs before the job is posted, but the pages are fetched only after the job is
  // completed, so they can be checked for its traces.
  ASSERT_TRUE(Eventually([&] { return JobStatus(job_id) == "completed"; }, 60s)) << worker->Output();

  const std::string dir = testsupport::MakeTempDir("korvane-metrics-", nullptr);
  ASSERT_FALSE(dir.empty());
  std::map<std::string, std::string> pages;
  for (const auto& [name, port] : {std::pair{"instance", metrics_port}, std::pair{"worker", worker_port}}) {
    auto page = http::testing::Client(port, 10s).Get("/metrics");
    ASSERT_TRUE(page && page->status == 200) << name;
    pages[name] = page->body;
    const std::string path = dir + "/" + name + ".txt";
    // The temporary stream is closed at the end of this statement, which writes the page out
    // before promtool reads the file.
    std::ofstream(path) << page->body;
    // promtool reads the page from its standard input, so a shell does the redirection. An empty
    // optional does not equal 0, so a run that gave no exit status fails the check as well.
    std::optional<int> checked =
        testsupport::RunToEnd({"/bin/sh", "-c", promtool + " check metrics < " + path}, dir + "/promtool.log", nullptr);
    EXPECT_EQ(checked, 0) << name << ": " << testsupport::ReadText(dir + "/promtool.log");
    // Label values are bounded: no ids of users or jobs.
    EXPECT_EQ(page->body.find(job_id), std::string::npos) << name;
    EXPECT_EQ(page->body.find(session.user_id), std::string::npos) << name;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  // Each process counts its own part of the job.
  EXPECT_NE(pages["instance"].find("korvane_jobs_enqueued_total{type=\"generate_image\"} 1\n"), std::string::npos);
  EXPECT_NE(pages["instance"].find(
                R"(korvane_http_requests_total{method="POST",route="/api/korvane/generate/image",status="2xx"} 1)"),
            std::string::npos);
  EXPECT_NE(pages["instance"].find("korvane_db_pool_connections{state=\"idle\"}"), std::string::npos);
  EXPECT_NE(pages["worker"].find("korvane_jobs_claimed_total{type=\"generate_image\"} 1\n"), std::string::npos);
  EXPECT_NE(pages["worker"].find("korvane_jobs_completed_total{type=\"generate_image\"} 1\n"), std::string::npos);
  EXPECT_NE(pages["worker"].find(R"(korvane_provider_calls_total{operation="image",outcome="ok",provider="laozhang"} 1)"),
            std::string::npos);
  // The space after the name matches a sample without labels, whatever its value: the number of
  // events is not fixed here.
  EXPECT_NE(pages["worker"].find("korvane_events_published_total "), std::string::npos);

  // An error and a query without a result both give -1, which no sum of counters can equal, so the
  // polls below just go on. An error is also recorded as a failure of the test.
  auto value = [&](const std::string& promql) -> double {
    Result<std::optional<double>> got = (*prometheus)->QueryOne(promql);
    EXPECT_TRUE(got) << got.error().message();
    return got && *got ? **got : -1;
  };
  // up is 1 for each target that was scraped successfully, so 2 means that both pages were read.
  // The counters are polled too, because Prometheus shows a change only after its next scrape.
  EXPECT_TRUE(Eventually([&] { return value(R"(sum(up{job="korvane"}))") == 2; }, 60s));
  EXPECT_TRUE(Eventually([&] { return value(R"(sum(korvane_jobs_completed_total{type="generate_image"}))") == 1; }, 60s));
  EXPECT_TRUE(Eventually([&] { return value(R"(sum(korvane_jobs_enqueued_total{type="generate_image"}))") == 1; }, 60s));
}

}  // namespace
}  // namespace korvane::e2e

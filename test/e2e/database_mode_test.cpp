// The server binary in database mode against a real PostgreSQL and Redis:
// start-up and its failures, the account flows over HTTP with state that
// outlives the process, jobs through the jobs table, events from Redis, and
// outages of either server while the service runs.
#include <signal.h>

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pqxx/nontransaction>
#include <pqxx/result>

#include "pkg/database/pool.h"
#include "pkg/http/testing/client.h"
#include "pkg/logging/logger.h"
#include "pkg/queue/db_queue.h"
#include "pkg/redis/client.h"
#include "test/e2e/client_session.h"
#include "test/e2e/process.h"
#include "test/support/database_fixtures.h"
#include "test/support/eventually.h"

namespace korvane::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::Eventually;

constexpr const char* kSecret = "database-mode-secret-with-32-bytes-or-more";

class DatabaseModeTest : public testsupport::OwnServersTest {
 protected:
  std::map<std::string, std::string> Env(int port) const {
    return {{"SERVER_HOST", "127.0.0.1"},   {"SERVER_PORT", std::to_string(port)},
            {"APP_ENVIRONMENT", "production"}, {"LOG_LEVEL", "info"},
            {"JWT_SECRET", kSecret},         {"DATABASE_URL", database_url_},
            {"REDIS_URL", redis_->URL()}};
  }

  // Starts the service and waits until it serves.
  std::unique_ptr<ServerProcess> StartService(int port, std::map<std::string, std::string> env = {}) {
    if (env.empty()) env = Env(port);
    auto server = std::make_unique<ServerProcess>(KORVANE_BINARY, std::vector<std::string>{}, env);
    EXPECT_TRUE(WaitHealthy(port, 60s)) << server->Output();
    return server;
  }

  static json Data(const Result<http::testing::Response>& response) {
    EXPECT_TRUE(response) << response.error().message();
    if (!response) return json();
    return json::parse(response->body)["data"];
  }

  static http::Headers Bearer(const std::string& token) {
    http::Headers headers;
    headers.Set("Authorization", "Bearer " + token);
    return headers;
  }
};

TEST_F(DatabaseModeTest, AccountFlowsOverHTTPOutliveTheProcess) {
  int port = FreePort();
  auto server = StartService(port);
  std::string out = server->Output();
  for (const char* line : {"connected to database", "database health check passed", "auth migrations complete",
                           "queue migrations complete", "connected to Redis"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
  EXPECT_EQ(out.find("standalone"), std::string::npos);

  http::testing::Client client(port);
  json credentials = {{"email", "ann@example.com"}, {"password", "Correct-Horse-7"}, {"name", "Ann"}};
  auto registered = client.Post("/api/korvane/auth/register", credentials.dump());
  ASSERT_TRUE(registered);
  ASSERT_EQ(registered->status, 201) << registered->body;
  EXPECT_EQ(client.Post("/api/korvane/auth/register", credentials.dump())->status, 409);

  // Sign in by code, read from the table the way only a test may.
  auto sent = client.Post("/api/korvane/auth/otp/send", json{{"email", "ann@example.com"}}.dump());
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->status, 200) << sent->body;
  auto pool = database::Connect(Context::Background(), database_url_, {});
  ASSERT_TRUE(pool) << pool.error().message();
  std::string code;
  ASSERT_FALSE((*pool)->Run(Context::Background(), [&](pqxx::connection_base& c) {
    code = pqxx::nontransaction(c)
               .exec("SELECT code FROM auth_codes WHERE email = 'ann@example.com' ORDER BY created_at DESC LIMIT 1")[0][0]
               .c_str();
  }));
  ASSERT_EQ(code.size(), 6u);
  auto verified = client.Post("/api/korvane/auth/otp/verify", json{{"email", "ann@example.com"}, {"code", code}}.dump());
  ASSERT_EQ(verified->status, 200) << verified->body;
  std::string otp_token = Data(verified)["token"];
  auto reused = client.Post("/api/korvane/auth/otp/verify", json{{"email", "ann@example.com"}, {"code", code}}.dump());
  EXPECT_EQ(reused->status, 401) << "a code is spent once";

  // The guess budget of a code holds in the database too: after five wrong
  // guesses even the right code is refused.
  ASSERT_EQ(client.Post("/api/korvane/auth/otp/send", json{{"email", "ann@example.com"}}.dump())->status, 200);
  std::string second_code;
  ASSERT_FALSE((*pool)->Run(Context::Background(), [&](pqxx::connection_base& c) {
    second_code = pqxx::nontransaction(c)
                      .exec("SELECT code FROM auth_codes WHERE email = 'ann@example.com' AND used_at IS NULL")[0][0]
                      .c_str();
  }));
  std::string wrong = second_code == "000000" ? "111111" : "000000";
  for (int i = 0; i < 5; i++) {
    auto guess = client.Post("/api/korvane/auth/otp/verify", json{{"email", "ann@example.com"}, {"code", wrong}}.dump());
    EXPECT_EQ(guess->status, 401) << guess->body;
  }
  auto late = client.Post("/api/korvane/auth/otp/verify",
                          json{{"email", "ann@example.com"}, {"code", second_code}}.dump());
  EXPECT_EQ(late->status, 401) << "the guessed-at code is spent";

  auto me = client.Get("/api/korvane/auth/me", Bearer(otp_token));
  ASSERT_EQ(me->status, 200) << me->body;
  EXPECT_EQ(Data(me)["email"], "ann@example.com");
  EXPECT_EQ(Data(me)["roles"], json::array({"user"}));

  json eve = {{"email", "eve@example.com"}, {"password", "Another-Horse-8"}};
  ASSERT_EQ(client.Post("/api/korvane/auth/register", eve.dump())->status, 201);

  // A new process on the same database knows the accounts and the sessions.
  server->Signal(SIGTERM);
  ASSERT_EQ(server->Wait(30s), 0) << server->Output();
  int port2 = FreePort();
  auto second = StartService(port2);
  EXPECT_EQ(second->Output().find("running migration"), std::string::npos) << "nothing left to apply";
  http::testing::Client client2(port2);
  EXPECT_EQ(client2.Get("/api/korvane/auth/me", Bearer(otp_token))->status, 200);
  auto sessions = client2.Get("/api/korvane/auth/sessions", Bearer(otp_token));
  ASSERT_EQ(sessions->status, 200) << sessions->body;
  EXPECT_GE(Data(sessions).size(), 1u) << sessions->body;
  EXPECT_EQ(client2.Post("/api/korvane/auth/logout", "", "application/json", Bearer(otp_token))->status, 204);
  EXPECT_EQ(client2.Get("/api/korvane/auth/me", Bearer(otp_token))->status, 401) << "the session is revoked";
  auto login = client2.Post("/api/korvane/auth/login", eve.dump());
  ASSERT_EQ(login->status, 200) << login->body;
  EXPECT_EQ(client2.Get("/api/korvane/auth/me", Bearer(Data(login)["token"]))->status, 200);
  // Secrets never reach the log.
  EXPECT_EQ(second->Output().find(kSecret), std::string::npos);
}

TEST_F(DatabaseModeTest, JobsAreRowsThatAWorkerTakes) {
  int port = FreePort();
  auto server = StartService(port);
  http::testing::Client client(port);
  json credentials = {{"email", "bob@example.com"}, {"password", "Correct-Horse-7"}};
  ASSERT_EQ(client.Post("/api/korvane/auth/register", credentials.dump())->status, 201);
  std::string token = Data(client.Post("/api/korvane/auth/login", credentials.dump()))["token"];

  auto accepted = client.Post("/api/korvane/generate/text", json{{"prompt", "hello"}}.dump(), "application/json",
                              Bearer(token));
  ASSERT_EQ(accepted->status, 202) << accepted->body;
  std::string job_id = Data(accepted)["jobId"];
  auto status = client.Get("/api/korvane/generate/jobs/" + job_id, Bearer(token));
  ASSERT_EQ(status->status, 200) << status->body;
  EXPECT_EQ(Data(status)["status"], "pending");

  // A worker's side of the protocol.
  auto pool = database::Connect(Context::Background(), database_url_, {});
  ASSERT_TRUE(pool) << pool.error().message();
  queue::DBQueue worker_queue(*pool, logging::Logger());
  auto job = worker_queue.Dequeue(Context::Background(), "worker-1");
  ASSERT_TRUE(job) << job.error().message();
  EXPECT_EQ(job->id, job_id);
  EXPECT_EQ(job->payload["prompt"], "hello");
  EXPECT_EQ(Data(client.Get("/api/korvane/generate/jobs/" + job_id, Bearer(token)))["status"], "running");
  ASSERT_FALSE(worker_queue.Ack(Context::Background(), job_id, "worker-1"));
  EXPECT_EQ(Data(client.Get("/api/korvane/generate/jobs/" + job_id, Bearer(token)))["status"], "completed");
  EXPECT_EQ(client.Get("/api/korvane/generate/jobs/not-a-job", Bearer(token))->status, 404);
}

TEST_F(DatabaseModeTest, WorkerEventsReachStreamsAcrossARedisRestart) {
  int port = FreePort();
  auto server = StartService(port);
  http::testing::Client client(port);
  json credentials = {{"email", "cy@example.com"}, {"password", "Correct-Horse-7"}};
  ASSERT_EQ(client.Post("/api/korvane/auth/register", credentials.dump())->status, 201);
  auto session = SignIn(client, "cy@example.com", "Correct-Horse-7");
  ASSERT_TRUE(session) << session.error().message();
  const std::string user_id = session->user_id;
  auto events = EventStream::Open(port, "user:" + user_id, session->auth, 30s);
  ASSERT_TRUE(events) << events.error().message();

  redis::Client publisher(*redis::ParseURL(redis_->URL()));
  auto publish_until_heard = [&](const std::string& message) {
    // Published until the relay is subscribed (it counts as a receiver).
    return Eventually([&] {
      auto n = publisher.Publish(Context::Background(), "sse:user:" + user_id,
                                 json{{"type", "generation_progress"}, {"jobId", "j"}, {"message", message}}.dump());
      return n && *n >= 1;
    }, 30s);
  };
  ASSERT_TRUE(publish_until_heard("before"));
  auto first = events->Next();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ((*first)["message"], "before");

  ASSERT_FALSE(redis_->Restart());
  ASSERT_TRUE(publish_until_heard("after"));
  auto second = events->Next();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ((*second)["message"], "after");
  EXPECT_NE(server->Output().find("SSE Redis subscriber disconnected"), std::string::npos);
}

TEST_F(DatabaseModeTest, APostgresOutageAnswers503AndTheServiceRecoversByItself) {
  int port = FreePort();
  auto server = StartService(port);
  http::testing::Client client(port);
  json credentials = {{"email", "dee@example.com"}, {"password", "Correct-Horse-7"}};
  ASSERT_EQ(client.Post("/api/korvane/auth/register", credentials.dump())->status, 201);
  std::string token = Data(client.Post("/api/korvane/auth/login", credentials.dump()))["token"];

  pg_->Stop();
  for (int i = 0; i < 3; i++) {
    auto me = client.Get("/api/korvane/auth/me", Bearer(token));  // the client gives up after 5 s
    ASSERT_TRUE(me) << "the service must answer, not hang: " << me.error().message();
    EXPECT_EQ(me->status, 503) << me->body;
    EXPECT_EQ(json::parse(me->body)["error"]["code"], "SERVICE_UNAVAILABLE");
  }
  // A handler that wraps the failure in a message of its own answers the same.
  auto job = client.Get("/api/korvane/generate/jobs/00000000-0000-4000-8000-000000000000", Bearer(token));
  ASSERT_TRUE(job) << job.error().message();
  EXPECT_EQ(job->status, 503) << job->body;
  EXPECT_EQ(client.Get("/health")->status, 200) << "the process is alive";
  // The cause is logged once for the burst, not once per request.
  const std::string output = server->Output();
  size_t lines = 0;
  for (size_t at = output.find(R"("msg":"database unavailable")"); at != std::string::npos;
       at = output.find(R"("msg":"database unavailable")", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << output;
  EXPECT_NE(output.find("Connection refused"), std::string::npos) << "with its cause";

  ASSERT_FALSE(pg_->Restart());
  EXPECT_TRUE(Eventually([&] {
    auto me = client.Get("/api/korvane/auth/me", Bearer(token));
    return me && me->status == 200;
  }, 30s));
}

TEST_F(DatabaseModeTest, StartUpFailuresEndTheProcessWithStatusOne) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> changes;
    const char* message;
  };
  std::string unreachable = "postgres://app:hunter2@127.0.0.1:" + std::to_string(FreePort()) + "/x?sslmode=disable";
  const Case cases[] = {
      {"unreachable database", {{"DATABASE_URL", unreachable}}, "failed to connect to database"},
      {"bad Redis URL", {{"REDIS_URL", "memcached://x"}}, "failed to parse REDIS_URL"},
      {"unreachable Redis", {{"REDIS_URL", "redis://127.0.0.1:" + std::to_string(FreePort())}}, "failed to connect to Redis"},
      {"no token secret", {{"JWT_SECRET", ""}}, "JWT_SECRET must be set (even in development)"},
  };
  for (const Case& c : cases) {
    auto env = Env(FreePort());
    for (const auto& [key, value] : c.changes) env[key] = value;
    ServerProcess server(KORVANE_BINARY, {}, env);
    EXPECT_EQ(server.Wait(60s), 1) << c.name << "\n" << server.Output();
    std::string out = server.Output();
    EXPECT_NE(out.find(c.message), std::string::npos) << c.name << "\n" << out;
    EXPECT_EQ(out.find("hunter2"), std::string::npos) << "the database password is never logged";
  }
  // Migrations ran before the secret check refused to go on.
  auto pool = database::Connect(Context::Background(), database_url_, {});
  ASSERT_TRUE(pool);
  size_t tables = 0;
  ASSERT_FALSE((*pool)->Run(Context::Background(), [&](pqxx::connection_base& c) {
    tables = pqxx::nontransaction(c).exec("SELECT filename FROM schema_migrations").size();
  }));
  EXPECT_EQ(tables, 13u);

  // Without REDIS_URL the service starts and warns.
  auto env = Env(FreePort());
  env.erase("REDIS_URL");
  int port = std::stoi(env["SERVER_PORT"]);
  auto server = StartService(port, env);
  EXPECT_NE(server->Output().find("REDIS_URL not set"), std::string::npos) << server->Output();
}

}  // namespace
}  // namespace korvane::e2e

// Keeps the README true against the real binary: the quick-start script runs
// to its end against a server whose only AI provider is a local stand-in,
// and against servers without any (standalone and database mode),
// and every row of the endpoint table is asked what the row claims (the
// route exists, needs a token, needs a live session, is rate limited), and
// every path the route table registers has a row.
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/http/testing/client.h"
#include "pkg/httpclient/testing/fake_server.h"
#include "test/e2e/client_session.h"
#include "test/e2e/process.h"
#include "test/e2e/relay.h"
#include "test/support/shared_servers.h"

namespace korvane::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kSource = KORVANE_SOURCE_DIR;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs scripts/try against the service on `port`; its exit status and output.
std::pair<int, std::string> RunTry(int port) {
  std::string command = "KORVANE_URL=http://127.0.0.1:" + std::to_string(port) + " " + kSource + "/scripts/try 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  std::string output;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(ReadmeTest, QuickStartScriptRunsToItsEnd) {
  httpclient::testing::FakeServer relay;
  relay.Handle(kRelayImagePath, [](const httpclient::testing::RecordedRequest&, httpclient::testing::Responder& w) {
    w.Send(200, RelayImageAnswer("\x89PNG quick start"));
  });
  int port = FreePort();
  ServerProcess server(KORVANE_BINARY, {}, StandaloneEnv(port, relay.url(), "seed@example.com", "Seed-Pass-1"));
  ASSERT_TRUE(WaitHealthy(port, 20s)) << server.Output();

  auto [status, output] = RunTry(port);
  ASSERT_EQ(status, 0) << output << "\n" << server.Output();
  EXPECT_NE(output.find("Hello from the quick start"), std::string::npos) << output;
  EXPECT_NE(output.find("\"status\":\"completed\""), std::string::npos) << output;
  EXPECT_NE(output.find("All quick-start steps answered as expected."), std::string::npos) << output;

  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(20s), 0) << server.Output();
}

// As `scripts/run` and `scripts/run --database` start the service without
// provider keys: standalone answers 503, database mode queues a job that no
// worker takes (none started). The script says so and goes on.
TEST(ReadmeTest, QuickStartScriptRunsToItsEndWithoutProviderKeys) {
  auto database = testsupport::FreshDatabasePool();
  ASSERT_TRUE(database) << database.error().message();
  auto redis = testsupport::SharedRedis();
  ASSERT_TRUE(redis) << redis.error().message();
  std::string templ = (std::filesystem::temp_directory_path() / "try-store-XXXXXX").string();
  const std::string storage_dir = ::mkdtemp(templ.data());
  for (bool database_mode : {false, true}) {
    SCOPED_TRACE(database_mode ? "database mode" : "standalone");
    int port = FreePort();
    std::map<std::string, std::string> env = StandaloneEnv(port, "http://127.0.0.1:9", "seed@example.com", "Seed-Pass-1");
    env.erase("LAOZHANG_API_KEY");
    if (database_mode) {
      env["DATABASE_URL"] = database->url;
      env["REDIS_URL"] = (*redis)->URL();
      env["STORAGE_DIR"] = storage_dir;
      env["STORAGE_BASE_URL"] = "http://127.0.0.1:" + std::to_string(port) + "/storage";
    }
    ServerProcess server(KORVANE_BINARY, {}, env);
    ASSERT_TRUE(WaitHealthy(port, 60s)) << server.Output();
    auto [status, output] = RunTry(port);
    ASSERT_EQ(status, 0) << output << "\n" << server.Output();
    EXPECT_NE(output.find("generation not configured"), std::string::npos) << output;
    EXPECT_NE(output.find("All quick-start steps answered as expected."), std::string::npos) << output;
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(20s), 0) << server.Output();
  }
  std::error_code ec;
  std::filesystem::remove_all(storage_dir, ec);
}

// One row of the README's endpoint table.
struct Row {
  std::string method, path, token, session, limit;
};

// Rows whose first cell is a method and whose second is a path in backticks.
std::vector<Row> EndpointRows(const std::string& readme) {
  static const std::regex row(
      R"(^\| *(GET|POST|PUT|DELETE) *\| *`([^`]+)` *\| *([^|]*?) *\| *([^|]*?) *\| *([^|]*?) *\|)");
  std::vector<Row> rows;
  std::istringstream lines(readme);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, row)) rows.push_back({m[1], m[2], m[3], m[4], m[5]});
  }
  return rows;
}

// A concrete request target for a path pattern.
std::string Target(std::string path) {
  path = std::regex_replace(path, std::regex(R"(\{index\})"), "0");
  path = std::regex_replace(path, std::regex(R"(\{purpose\})"), "login_otp");
  path = std::regex_replace(path, std::regex(R"(\{[a-z_]+\})"), "x");
  path = std::regex_replace(path, std::regex(R"(\*$)"), "quick/x.png");
  if (path == "/api/korvane/events") path += "?channel=channel:general";
  return path;
}

bool RouterNotFound(const http::testing::Response& answer) {
  return answer.status == 404 && answer.body.find("page not found") != std::string::npos;
}

// Paths the route table registers: string literals given to a route
// registration (".Get(", ".Post(", ...) in the files that build it.
std::set<std::string> RegisteredPaths() {
  static const std::regex registration(R"(\.(Get|Post|Put|Patch|Delete|HandleAll|Mount|Route)\(\s*"(/[^"]*)\")");
  std::set<std::string> paths;
  for (const char* file : {"/services/korvane/internal/api/routes.cpp",
                           "/services/korvane/internal/api/handlers/media_handler.cpp"}) {
    std::string text = ReadFile(kSource + file);
    for (std::sregex_iterator it(text.begin(), text.end(), registration), end; it != end; ++it) {
      paths.insert((*it)[2]);
    }
  }
  return paths;
}

TEST(ReadmeTest, EndpointTableMatchesTheService) {
  std::vector<Row> rows = EndpointRows(ReadFile(kSource + "/README.md"));
  ASSERT_GE(rows.size(), 30u) << "the README's endpoint table is missing or unreadable";

  // Every registered path is the end of some row's path ("/media" mounts
  // "/upload/init", so the row is "/api/korvane/media/upload/init").
  for (const std::string& path : RegisteredPaths()) {
    std::string bare = path == "/" ? "/media" : path;
    bool listed = false;
    for (const Row& row : rows) listed = listed || row.path.ends_with(bare);
    EXPECT_TRUE(listed) << "registered but not in the README's endpoint table: " << path;
  }

  int port = FreePort();
  std::map<std::string, std::string> env = StandaloneEnv(port, "http://127.0.0.1:9", "seed@example.com", "Seed-Pass-1");
  env["APP_ENVIRONMENT"] = "development";  // the e-mail previews
  ServerProcess server(KORVANE_BINARY, {}, env);
  ASSERT_TRUE(WaitHealthy(port, 20s)) << server.Output();
  http::testing::Client client(port, kAnswerTimeout);

  // A token whose session is gone, and one that is live.
  Result<SignedIn> gone = SignIn(client, "seed@example.com", "Seed-Pass-1");
  ASSERT_TRUE(gone) << gone.error().message();
  auto logout = client.Post("/api/korvane/auth/logout", "{}", "application/json", gone->auth);
  ASSERT_TRUE(logout) << logout.error().message();
  ASSERT_EQ(logout->status, 204) << logout->body;
  Result<SignedIn> live = SignIn(client, "seed@example.com", "Seed-Pass-1");
  ASSERT_TRUE(live) << live.error().message();

  for (const Row& row : rows) {
    SCOPED_TRACE(row.method + " " + row.path);
    std::string target = Target(row.path);
    auto bare = client.Do(row.method, target, {}, "");
    ASSERT_TRUE(bare) << bare.error().message();
    if (row.token.starts_with("yes")) {
      EXPECT_EQ(bare->status, 401) << bare->body;
    } else {
      EXPECT_NE(bare->status, 401) << bare->body;
      EXPECT_NE(bare->status, 405) << bare->body;
      if (!row.path.ends_with("*")) {
        EXPECT_FALSE(RouterNotFound(*bare)) << "no such route";
      }
    }
    if (row.session.starts_with("yes")) {
      auto revoked = client.Do(row.method, target, gone->auth, "");
      ASSERT_TRUE(revoked) << revoked.error().message();
      EXPECT_EQ(revoked->status, 401) << revoked->body;
    }
  }

  // Each limit answers 429 within one request more than it allows (routes
  // of one group share the count, so a later row may answer 429 at once).
  static const std::regex per_minute(R"((\d+) per minute)");
  for (const Row& row : rows) {
    std::smatch m;
    if (!std::regex_search(row.limit, m, per_minute)) continue;
    SCOPED_TRACE(row.method + " " + row.path);
    int allowed = std::stoi(m[1]);
    bool limited = false;
    for (int i = 0; i <= allowed && !limited; ++i) {
      auto answer = client.Do(row.method, Target(row.path), live->auth, "{}");
      ASSERT_TRUE(answer) << answer.error().message();
      limited = answer->status == 429;
    }
    EXPECT_TRUE(limited);
  }

  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(20s), 0) << server.Output();
}

}  // namespace
}  // namespace korvane::e2e

// The server binary as operators run it: start-up, the secret check, signals,
// a taken port and the command line.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pkg/http/testing/client.h"
#include "services/korvane/internal/api/openapi/service_spec.h"
#include "test/e2e/process.h"

namespace korvane::e2e {
namespace {

using namespace std::chrono_literals;

// The secret is exactly 32 bytes, the shortest length the server accepts, so the tests that start
// from this map also cover the lower bound. No database is named here. Callers add, replace or
// erase entries on their own copy.
std::map<std::string, std::string> BaseEnv(int port) {
  return {{"SERVER_HOST", "127.0.0.1"},
          {"SERVER_PORT", std::to_string(port)},
          {"APP_ENVIRONMENT", "production"},
          {"LOG_LEVEL", "info"},
          {"JWT_SECRET", "process-test-secret-of-32-bytes!"}};
}

size_t Find(const std::string& text, const std::string& needle) { return text.find(needle); }

TEST(ServerProcessTest, ServesAndStopsGracefullyOnSigterm) {
  int port = FreePort();
  ServerProcess server(KORVANE_BINARY, {}, BaseEnv(port));
  ASSERT_TRUE(WaitHealthy(port, 20s)) << server.Output();

  http::testing::Client client(port);
  auto api_health = client.Get("/api/korvane/health");
  // Stops here on failure because the next line dereferences the result.
  ASSERT_TRUE(api_health);
  EXPECT_EQ(api_health->status, 200);

  server.Signal(SIGTERM);
  std::optional<int> status = server.Wait(20s);
  std::string out = server.Output();
  ASSERT_EQ(status, 0) << out;
  // These are offsets into one captured text, so the smaller of two found offsets belongs to the
  // message logged earlier.
  size_t received = Find(out, "received shutdown signal");
  size_t shutting = Find(out, "shutting down server");
  size_t stopped = Find(out, "server stopped");
  ASSERT_NE(received, std::string::npos) << out;
  EXPECT_NE(Find(out, "\"signal\":\"terminated\""), std::string::npos) << out;
  EXPECT_LT(received, shutting);
  EXPECT_LT(shutting, stopped);
  // BaseEnv configures no database, so the server has to report this mode.
  EXPECT_NE(Find(out, "running in standalone mode"), std::string::npos) << out;
  // The token secret never reaches the log.
  EXPECT_EQ(Find(out, "process-test-secret"), std::string::npos);
  EXPECT_EQ(Find(out, "JWT_SECRET"), std::string::npos) << "a long enough secret draws no warning";
}

TEST(ServerProcessTest, RefusesToStartWithoutALongEnoughTokenSecret) {
  struct Case {
    const char* secret;  // null: unset
    const char* message;
  };
  // The second secret is 31 bytes, one short of the minimum. With BaseEnv's 32 bytes it pins both
  // sides of the limit.
  const Case cases[] = {
      {nullptr, "JWT_SECRET must be set (even in development)"},
      {"process-test-secret-of-31-bytes", "JWT_SECRET must be at least 32 bytes"},
  };
  // Development is no exception: a short key is as guessable there.
  for (const char* environment : {"production", "development"}) {
    for (const auto& c : cases) {
      auto env = BaseEnv(FreePort());
      env["APP_ENVIRONMENT"] = environment;
      // BaseEnv has already set the secret, so it must be erased for the null case to run with the
      // variable truly unset.
      env.erase("JWT_SECRET");
      if (c.secret != nullptr) env["JWT_SECRET"] = c.secret;
      ServerProcess server(KORVANE_BINARY, {}, env);
      EXPECT_EQ(server.Wait(20s), 1) << environment << ": " << c.message;
      EXPECT_NE(Find(server.Output(), c.message), std::string::npos) << environment << ": " << server.Output();
      // A null secret must not reach Find, which would build a std::string from a null pointer.
      if (c.secret != nullptr) {
        EXPECT_EQ(Find(server.Output(), c.secret), std::string::npos) << "the secret stays out of the log";
      }
    }
  }
}

TEST(ServerProcessTest, ATakenPortEndsTheProcessWithServerError) {
  // The test itself occupies the port. The zeroed address leaves sin_port at 0, so bind lets the
  // kernel choose a free one. The socket has to stay open until the server has exited, or the port
  // would no longer be taken.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The same address as SERVER_HOST in BaseEnv, so the two listeners collide.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  socklen_t len = sizeof(addr);
  // Writes the chosen port back into addr in network byte order, hence the ntohs below.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);

  ServerProcess server(KORVANE_BINARY, {}, BaseEnv(ntohs(addr.sin_port)));
  EXPECT_EQ(server.Wait(20s), 1);
  const std::string out = server.Output();
  const size_t starting = Find(out, "starting server");
  const size_t failed = Find(out, "server error");
  // The line extraction below searches from this offset, so it must be a real position.
  ASSERT_NE(starting, std::string::npos) << out;
  ASSERT_NE(failed, std::string::npos) << out;
  EXPECT_LT(starting, failed) << out;
  // Each key once: the line names its service a single time.
  const size_t line_start = out.rfind('\n', starting) == std::string::npos ? 0 : out.rfind('\n', starting) + 1;
  // For "a\nstarting server x\n" the match and line_start are both 2 and the next newline is at
  // 19, giving 17 characters. Without a closing newline the count becomes huge and substr stops at
  // the end of the text.
  const std::string line = out.substr(line_start, out.find('\n', starting) - line_start);
  size_t services = 0;
  // Covers both a JSON key and a key=value field. The counts are added up, so the line may use
  // either form but not both.
  for (const char* key : {"\"service\":", " service="}) {
    for (size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) ++services;
  }
  EXPECT_EQ(services, 1u) << line;
  close(fd);
}

TEST(ServerProcessTest, ExportPrintsTheServedDescriptionWithNoEnvironment) {
  // Built inside the test process, this text is the reference for both the exported and the served
  // description.
  Result<std::string> expected = api::openapi::BuildSpec().JSON();
  ASSERT_TRUE(expected) << expected.error().message();

  // The empty environment has no JWT_SECRET, without which a normal start exits with 1, so the
  // export must not depend on it.
  ServerProcess exporter(KORVANE_BINARY, {"--export-openapi"}, {});
  ASSERT_EQ(exporter.Wait(10s), 0) << exporter.Output();
  // An exact comparison: a single log line in the captured output would fail it. The export ends
  // with a newline, while the served body below has none.
  EXPECT_EQ(exporter.Output(), *expected + "\n");

  int port = FreePort();
  ServerProcess server(KORVANE_BINARY, {}, BaseEnv(port));
  ASSERT_TRUE(WaitHealthy(port, 20s)) << server.Output();
  http::testing::Client client(port);
  auto served = client.Get("/openapi.json");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->body, *expected);
}

TEST(ServerProcessTest, CommandLineErrorsAndHelp) {
  {
    ServerProcess help(KORVANE_BINARY, {"-help"}, {});
    EXPECT_EQ(help.Wait(10s), 0);
    EXPECT_NE(Find(help.Output(), "Export OpenAPI spec to stdout and exit"), std::string::npos);
  }
  {
    ServerProcess bad(KORVANE_BINARY, {"--no-such-flag"}, {});
    // Status 2 sets a command line error apart from the start-up failures above, which exit with
    // 1.
    EXPECT_EQ(bad.Wait(10s), 2);
    // The message shows the flag with one dash although it was passed with two.
    EXPECT_NE(Find(bad.Output(), "flag provided but not defined: -no-such-flag"), std::string::npos);
  }
}

}  // namespace
}  // namespace korvane::e2e

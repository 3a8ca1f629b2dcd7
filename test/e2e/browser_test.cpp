// The browser example (examples/browser) in headless Chromium against the
// real binary: served from another loopback origin, it signs in, opens
// channel:general and its user channel with stream tickets through the
// native EventSource, gets "connected" on both and its own chat message on
// the first, and a second use of a ticket is refused (test/browser/drive.mjs
// does the driving). Skips without node, the test/browser packages or
// /usr/bin/chromium.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test/e2e/process.h"
#include "test/e2e/relay.h"
#include "test/support/node_script.h"
#include "test/support/chromium.h"

namespace korvane::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

const fs::path kSource = KORVANE_SOURCE_DIR;
using testsupport::kChromium;

TEST(BrowserExampleTest, NativeEventSourceFollowsChannelsWithSingleUseTickets) {
  if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  if (access(kChromium, X_OK) != 0) GTEST_SKIP() << "no Chromium at " << kChromium;
  const fs::path tool = kSource / "test/browser";
  if (!fs::exists(tool / "node_modules/playwright-core")) GTEST_SKIP() << "run npm install in " << tool.string();

  const int port = FreePort();
  ServerProcess server(KORVANE_BINARY, {}, StandaloneEnv(port, "http://127.0.0.1:9", "ann@example.com", "Ann-Pass-1"));
  ASSERT_TRUE(WaitHealthy(port, 20s)) << server.Output();

  json input = {{"api", "http://127.0.0.1:" + std::to_string(port)},
                {"page", (kSource / "examples/browser").string()},
                {"chromium", kChromium},
                {"email", "ann@example.com"},
                {"password", "Ann-Pass-1"}};
  auto out = testsupport::RunNodeScript(tool / "drive.mjs", input.dump());
  ASSERT_TRUE(out) << out.error().message();
  json verdict = json::parse(*out, nullptr, false);
  ASSERT_FALSE(verdict.is_discarded()) << "node answered: " << *out;
  EXPECT_EQ(verdict["failures"], json::array()) << verdict["failures"].dump(2);
  EXPECT_EQ(verdict["connected"].size(), 2u) << verdict["connected"];
  EXPECT_EQ(verdict["chat"], true);
  EXPECT_EQ(verdict["reuse"]["eventSource"], "refused") << verdict["reuse"];
  EXPECT_EQ(verdict["reuse"]["status"], 401) << verdict["reuse"];

  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(20s), 0) << server.Output();
}

}  // namespace
}  // namespace korvane::e2e

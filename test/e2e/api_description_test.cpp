// Holds the complete API description to what the real binary answers: a
// scripted session (test/openapi/session.mjs under node, which starts the
// binary beside its own stand-ins for the image provider and the e-mail
// service) calls every described route, successes and the main refusals,
// and validates each answer against the description's schema for its
// status; the exported description is the served one; and the reference
// page, drawn by headless Chromium at 1280 px, names every route. The node
// part skips without node or the test/openapi packages, the drawing without
// /usr/bin/chromium.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/http/testing/client.h"
#include "test/e2e/process.h"
#include "test/e2e/relay.h"
#include "test/support/node_script.h"
#include "test/support/chromium.h"

namespace korvane::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

const fs::path kToolDir = KORVANE_OPENAPI_CHECK_DIR;
using testsupport::kChromium;

// Standard output of a shell command.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// A standalone server (its AI provider is never called here).
class DescribedServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    port_ = FreePort();
    server_ = new ServerProcess(KORVANE_BINARY, {},
                                StandaloneEnv(port_, "http://127.0.0.1:9", "seed@example.com", "Seed-1-Pass"));
  }
  static void TearDownTestSuite() {
    server_->Signal(SIGTERM);
    EXPECT_EQ(server_->Wait(20s), 0) << server_->Output();
    delete server_;
  }
  void SetUp() override { ASSERT_TRUE(WaitHealthy(port_, 20s)) << server_->Output(); }

  static std::string Get(const std::string& path) {
    http::testing::Client client(port_, 60s);
    auto answer = client.Get(path);
    EXPECT_TRUE(answer) << answer.error().message();
    if (!answer) return {};
    EXPECT_EQ(answer->status, 200) << path;
    return answer->body;
  }

  static inline ServerProcess* server_ = nullptr;
  static inline int port_ = 0;
};

TEST(APIDescriptionTest, EveryAnswerOfAScriptedSessionMatchesTheDescription) {
  if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  for (const char* package : {"ajv", "ajv-formats"}) {
    if (!fs::exists(kToolDir / "node_modules" / package)) GTEST_SKIP() << "run npm ci in " << kToolDir.string();
  }
  json input = {{"binary", KORVANE_BINARY}};
  auto out = testsupport::RunNodeScript(kToolDir / "session.mjs", input.dump());
  ASSERT_TRUE(out) << out.error().message();
  json verdict = json::parse(*out, nullptr, false);
  ASSERT_FALSE(verdict.is_discarded()) << "node answered: " << *out;
  EXPECT_GT(verdict["calls"].get<int>(), 100);
  EXPECT_EQ(verdict["exit"], 0) << "the server's exit status after SIGTERM";
  EXPECT_EQ(verdict["failures"], json::array()) << verdict["failures"].dump(2);
  EXPECT_EQ(verdict["uncovered"], json::array()) << "operations that never answered with a success";
}

TEST_F(DescribedServerTest, ExportedDescriptionIsTheServedOne) {
  std::string served = Get("/api/korvane/openapi.json");
  ASSERT_FALSE(served.empty());
  for (const char* flag : {"-export-openapi-full", "--export-openapi-full"}) {
    EXPECT_EQ(Output(std::string(KORVANE_BINARY) + " " + flag), served + "\n") << flag;
  }
  EXPECT_NE(Output(std::string(KORVANE_BINARY) + " -export-openapi"), served + "\n")
      << "the published description stays the short one";
}

TEST_F(DescribedServerTest, ReferencePageNamesEveryRouteAt1280Pixels) {
  if (access(kChromium, X_OK) != 0) GTEST_SKIP() << "no Chromium at " << kChromium;
  json described = json::parse(Get("/api/korvane/openapi.json"));
  std::string page = Get("/reference");

  char pattern[] = "/tmp/korvane-reference-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const fs::path html = dir / "reference.html";
  std::ofstream(html, std::ios::binary) << page;
  const char* keep = std::getenv("KORVANE_REFERENCE_SCREENSHOT");
  const fs::path png = keep != nullptr && *keep != '\0' ? fs::path(keep) : dir / "reference.png";
  // No network at all: every host name fails to resolve.
  const std::string chromium = std::string(kChromium) +
                               " --headless --no-sandbox --disable-gpu --no-first-run --disable-extensions "
                               "--disable-background-networking --disable-component-update --disable-sync "
                               "--hide-scrollbars --force-device-scale-factor=1 --host-resolver-rules=\"MAP * "
                               "~NOTFOUND\" --user-data-dir=" +
                               (dir / "profile").string() + " --window-size=1280,2000 ";
  Output(chromium + "--screenshot=" + png.string() + " file://" + html.string() + " 2>/dev/null");
  std::ifstream shot(png, std::ios::binary);
  std::string head(24, '\0');
  ASSERT_TRUE(shot.read(head.data(), 24)) << "no screenshot";
  ASSERT_EQ(head.substr(1, 3), "PNG");
  auto be32 = [&](size_t at) {
    return (static_cast<unsigned char>(head[at]) << 24) | (static_cast<unsigned char>(head[at + 1]) << 16) |
           (static_cast<unsigned char>(head[at + 2]) << 8) | static_cast<unsigned char>(head[at + 3]);
  };
  EXPECT_EQ(be32(16), 1280);

  // What the browser made of the page names every route.
  std::string dom = Output(chromium + "--dump-dom file://" + html.string() + " 2>/dev/null");
  ASSERT_NE(dom.find("korvane API"), std::string::npos) << dom.substr(0, 500);
  for (const auto& [path, item] : described["paths"].items()) {
    for (const auto& [method, op] : item.items()) {
      std::string upper = method;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_NE(dom.find(upper + " " + path), std::string::npos) << upper << " " << path;
      EXPECT_NE(dom.find(op["summary"].get<std::string>()), std::string::npos) << op["summary"];
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korvane::e2e

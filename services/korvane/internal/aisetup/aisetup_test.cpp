/*
 * Checks the set-up of both managers through what they return, what they log and which local
 * server their requests reach. A memory sink collects the log text, so each test can look for
 * exact messages, and two fake HTTP servers stand in for the providers. The cases run from no
 * keys, through settings that cannot work, to a full set-up that generates an image and streams
 * text.
 */
#include "services/korvane/internal/aisetup/aisetup.h"

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/httpclient/base64.h"
#include "pkg/httpclient/testing/fake_server.h"
#include "pkg/logging/sinks.h"

namespace korvane::aisetup {
namespace {

using httpclient::testing::FakeServer;
using httpclient::testing::RecordedRequest;
using httpclient::testing::Responder;
using json = nlohmann::json;

struct Logs {
  // Must stay declared before `logger`, whose initializer uses it; members are initialized in
  // order of declaration.
  std::shared_ptr<logging::MemorySink> sink = std::make_shared<logging::MemorySink>();
  // Debug level keeps the Info messages in the sink, since the tests look for those as well as for
  // warnings.
  logging::Logger logger = logging::New(
      {.level = logging::Level::Debug, .format = logging::Format::JSON, .output = sink, .environment = "production"});
  bool Has(std::string_view message) { return sink->Text().find(message) != std::string::npos; }
};

TEST(AISetupTest, NoKeysNoManagers) {
  Logs logs;
  EXPECT_EQ(SetupMediaManager(Context(), {}, logs.logger), nullptr);
  EXPECT_EQ(SetupTextManager(Context(), {}, logs.logger), nullptr);
  EXPECT_TRUE(logs.Has("no media generation providers available (set LAOZHANG_API_KEY or GEMINI_API_KEY)"));
  EXPECT_TRUE(logs.Has("no text generation providers available"));
}

TEST(AISetupTest, ProvidersThatCannotBeBuiltAreLeftOutAndKeysStayOutOfTheLogs) {
  Logs logs;
  // Both keys are set, so both providers are tried; the base URLs, one with an ftp scheme and one
  // not a URL, are what make them fail.
  ProviderSettings broken{.laozhang_api_key = "lz-secret-key",
                          .laozhang_base_url = "ftp://relay/v1",
                          .gemini_api_key = "gm-secret-key",
                          .gemini_base_url = "not a url"};
  EXPECT_EQ(SetupMediaManager(Context(), broken, logs.logger), nullptr);
  EXPECT_EQ(SetupTextManager(Context(), broken, logs.logger), nullptr);
  for (std::string_view message : {"failed to create LaoZhang client", "failed to create Gemini client",
                                   "failed to create LaoZhang text client", "failed to create Gemini text provider"}) {
    EXPECT_TRUE(logs.Has(message)) << message;
  }
  // Both keys end in this text, so one search covers them across all the log output of both
  // set-ups.
  EXPECT_FALSE(logs.Has("secret-key"));
}

TEST(AISetupTest, BaseURLsRouteBothProvidersToLocalServers) {
  FakeServer relay;
  FakeServer google;
  // The relay refuses the image request, which forces the manager to move on to Gemini.
  relay.Script("/v1beta/models/gemini-3-pro-image-preview:generateContent", {{.status = 400, .body = "no"}});
  relay.Handle("/v1/chat/completions", [](const RecordedRequest& r, Responder& w) {
    EXPECT_EQ(json::parse(r.body)["model"], "gemini-3-flash-preview");
    w.Start(200);
    // A server-sent event stream with one text chunk, then the end marker.
    w.Write("data: {\"choices\":[{\"delta\":{\"content\":\"hi\"}}]}\n\ndata: [DONE]\n\n");
  });
  // The same path as on the relay, answered here with an image in base64.
  google.Script("/v1beta/models/gemini-3-pro-image-preview:generateContent",
                {{.body = R"({"candidates":[{"content":{"parts":[{"inlineData":{"mimeType":"image/png","data":")" +
                          httpclient::Base64Encode("img") + R"("}}]}}]})"}});
  Logs logs;
  ProviderSettings settings{.laozhang_api_key = "lz",
                            .laozhang_base_url = relay.url() + "/v1",
                            .gemini_api_key = "gm",
                            .gemini_base_url = google.url()};

  auto media = SetupMediaManager(Context(), settings, logs.logger);
  ASSERT_NE(media, nullptr);
  EXPECT_TRUE(logs.Has("LaoZhang media provider initialized"));
  EXPECT_TRUE(logs.Has("Gemini media provider initialized"));
  EXPECT_TRUE(logs.Has("mediagen manager initialized (image + video)"));
  // The 400 from the relay must not fail the call: the second provider's image is returned and its
  // name reported.
  auto image = media->GenerateImage(Context(), {.prompt = "a fox"});
  ASSERT_TRUE(image) << image.error().message();
  EXPECT_EQ(image->provider, "gemini") << "LaoZhang first, Gemini after it";
  // Exactly one request shows that the relay was tried first and that its 400 was not retried.
  EXPECT_EQ(relay.request_count(), 1u);

  auto text = SetupTextManager(Context(), settings, logs.logger);
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(logs.Has("textgen manager initialized"));
  std::string streamed;
  // The text prompt streams from the relay although its image request failed earlier; the chunks
  // are joined to compare the whole answer.
  ASSERT_TRUE(text->GenerateStream(Context(), {.prompt = "hello"}, [&](const textgen::StreamChunk& c) {
                    streamed += c.text;
                  }).ok());
  EXPECT_EQ(streamed, "hi");
}

}  // namespace
}  // namespace korvane::aisetup

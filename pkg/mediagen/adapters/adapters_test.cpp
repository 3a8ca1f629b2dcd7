/*
 * Runs the LaoZhang and Gemini providers, the video download and the production manager against
 * local fake HTTP servers. Tests script replies per path, point a client at the server's URL, then
 * check the returned media and, in places, the requests the server recorded. Replies for one path
 * are used up in order, so the order of calls in a test decides which reply each one meets. Some
 * tests also rely on the last reply being repeated once the script has run out.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/httpclient/base64.h"
#include "pkg/httpclient/testing/fake_server.h"
#include "pkg/mediagen/adapters/gemini_provider.h"
#include "pkg/mediagen/adapters/laozhang_provider.h"
#include "pkg/mediagen/manager.h"

namespace korvane::mediagen {
namespace {

using namespace std::chrono_literals;
using httpclient::Base64Encode;
using httpclient::testing::FakeServer;
using httpclient::testing::Reply;
using json = nlohmann::json;

// Relay image calls are expected under /v1beta even though the base URL given to the client ends
// in /v1, so both constants hold the same path.
const std::string kRelayImagePath = "/v1beta/models/gemini-3-pro-image-preview:generateContent";
const std::string kGeminiImagePath = "/v1beta/models/gemini-3-pro-image-preview:generateContent";

// Retry waits are cut to 1 ms so that a retried call does not slow the tests.
std::shared_ptr<LaoZhangProvider> Relay(const FakeServer& server, DownloadOptions download = {}) {
  auto client = laozhang::Client::New({.api_key = "sk", .base_url = server.url() + "/v1", .timeout = 5s,
                                       .logger = logging::Logger(), .retry_backoff = {1ms, 1ms}});
  return std::make_shared<LaoZhangProvider>(*client, download);
}

// The base URL carries no version segment here, unlike the one in Relay; polling and retry delays
// are 1 ms for speed.
std::shared_ptr<GeminiProvider> Google(const FakeServer& server) {
  auto client = gemini::Client::New(Context(), {.api_key = "g", .video_poll_delay = 1ms, .logger = logging::Logger(),
                                                .initial_delay = 1ms, .max_delay = 1ms, .base_url = server.url()});
  return std::make_shared<GeminiProvider>(*client);
}

// Builds a chat completion with one assistant message, whose text is where the relay's video link
// travels. The extra braces around "message" make "choices" an array of one object; with one pair
// fewer, nlohmann would build a plain object.
std::string ChatAnswer(std::string content) {
  return json{{"id", "v"}, {"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump();
}

TEST(LaoZhangProviderTest, VideoModelFollowsTheAspectRatioAndReferencesBecomeURLs) {
  struct Case {
    std::string aspect_ratio;
    std::string model;
    std::string want_model;
  };
  // A 16:9 ratio appends "-landscape" to the default model and to an explicit one alike, so veo-x
  // becomes veo-x-landscape. With 9:16 or no ratio the name stays as it is.
  for (const Case& c : std::vector<Case>{{"16:9", "", "veo-3.1-landscape"},
                                         {"9:16", "", "veo-3.1"},
                                         {"", "veo-x", "veo-x"},
                                         {"16:9", "veo-x", "veo-x-landscape"}}) {
    FakeServer server;
    // The address sits inside a Markdown link, so the provider has to stop at the closing
    // parenthesis while keeping the query string.
    server.Script("/v1/chat/completions", {{.body = ChatAnswer("[v](" + server.url() + "/files/v.mp4?sig=s)")}});
    server.Script("/files/v.mp4", {{.body = "mp4-bytes", .headers = {{"Content-Type", "video/mp4"}}}});
    // Covers three kinds of reference: bytes without a type, sent as a data URL labelled
    // image/png; an address, passed on unchanged; and an empty entry, which is dropped. That is
    // why the expected content has one text part and only two image parts.
    VideoRequest request{.prompt = "waves",
                         .model = c.model,
                         .reference_images = {{.data = "png", .mime_type = ""},
                                              {.url = "https://img.example/a.jpg"},
                                              {}},
                         .aspect_ratio = c.aspect_ratio};
    auto res = Relay(server)->GenerateVideo(Context(), request);
    ASSERT_TRUE(res) << res.error().message();
    ASSERT_EQ(res->videos.size(), 1u);
    EXPECT_EQ(res->videos[0].data, "mp4-bytes");
    EXPECT_EQ(res->videos[0].mime_type, "video/mp4");
    EXPECT_EQ(res->videos[0].url, server.url() + "/files/v.mp4?sig=s");
    json sent = json::parse(server.requests().at(0).body);
    EXPECT_EQ(sent["model"], c.want_model);
    EXPECT_EQ(sent["messages"][0]["content"], json::parse(R"([{"type":"text","text":"waves"},
        {"type":"image_url","image_url":{"url":"data:image/png;base64,)" + Base64Encode("png") + R"("}},
        {"type":"image_url","image_url":{"url":"https://img.example/a.jpg"}}])"));
  }
}

// The link is bare text this time, without Markdown. The expected message cuts the address at the
// "?", which keeps the sig value out of anything that prints the error, whereas a successful
// answer returns the full URL.
TEST(LaoZhangProviderTest, AFailedVideoFetchFailsTheCallWithoutTheSignature) {
  FakeServer server;
  server.Script("/v1/chat/completions", {{.body = ChatAnswer(server.url() + "/files/v.mp4?sig=secret")}});
  server.Script("/files/v.mp4", {{.status = 403, .body = "expired"}});
  auto res = Relay(server)->GenerateVideo(Context(), {.prompt = "p"});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), "download video from " + server.url() + "/files/v.mp4: unexpected status 403");
}

TEST(LaoZhangProviderTest, ImagesAreDecodedAndClientErrorsNameTheProvider) {
  FakeServer server;
  // One reply for each of the three calls below: a usable image, data that is not base64, and a
  // rejected request.
  server.Script(kRelayImagePath,
                {{.body = R"({"candidates":[{"content":{"parts":[{"inlineData":{"data":")" + Base64Encode("png-bytes") +
                          R"("}}]}}]})"},
                 {.body = R"({"candidates":[{"content":{"parts":[{"inlineData":{"data":"not*base64"}}]}}]})"},
                 {.status = 400, .body = R"({"error":{"message":"bad","code":"x"}})"}});
  auto provider = Relay(server);
  auto ok = provider->GenerateImage(Context(), {.prompt = "p", .reference_image = "ref", .seed = 5});
  ASSERT_TRUE(ok) << ok.error().message();
  ASSERT_EQ(ok->images.size(), 1u);
  EXPECT_EQ(ok->images[0].data, "png-bytes");
  // The scripted part names no type and the reply holds no seed, so image/png is the provider's
  // default and 5 is the seed from the request.
  EXPECT_EQ(ok->images[0].mime_type, "image/png");
  EXPECT_EQ(ok->seed, 5);
  // The reference image follows the prompt as the second part, and also falls back to image/png
  // because the request left its type unset.
  EXPECT_EQ(json::parse(server.requests().at(0).body)["contents"][0]["parts"][1]["inlineData"]["mimeType"], "image/png");

  auto bad_data = provider->GenerateImage(Context(), {.prompt = "p"});
  ASSERT_FALSE(bad_data);
  EXPECT_TRUE(bad_data.error().message().starts_with("decode base64 image: ")) << bad_data.error().message();

  auto refused = provider->GenerateImage(Context(), {.prompt = "p"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            R"(laozhang: GenerateImage: laozhang api error (status 400): {"error":{"message":"bad","code":"x"}})");
  // Wrapping must keep the whole chain: callers can find the ProviderError with its operation and
  // still match the client's own ErrInvalidRequest beneath it.
  ASSERT_NE(errors::As<ProviderError>(refused.error()), nullptr);
  EXPECT_EQ(errors::As<ProviderError>(refused.error())->op, "GenerateImage");
  EXPECT_TRUE(errors::Is(refused.error(), laozhang::ErrInvalidRequest));
}

TEST(GeminiProviderTest, UnsupportedReferenceTypeFailsBeforeTheClientIsCalled) {
  FakeServer server;
  auto res = Google(server)->GenerateImage(Context(), {.prompt = "p", .reference_image = "gif", .reference_mime = "image/gif"});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(),
            "unsupported reference image MIME type: image/gif (supported: image/png, image/jpeg, image/webp)");
  // No request at all proves that the type was refused locally, before any network traffic.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(GeminiProviderTest, VideoFetchedByURIWhenTheClientCouldNotDownloadIt) {
  FakeServer server;
  const std::string uri = server.url() + "/v1beta/files/vid-1:download?alt=media";
  // The operation comes back already done, so there is nothing to poll, and it carries a URI
  // instead of video bytes. This single reply serves both GenerateVideo calls.
  server.Script("/v1beta/models/veo-3.1-generate-preview:predictLongRunning",
                {{.body = json{{"name", "op"}, {"done", true},
                               {"response", {{"generateVideoResponse", {{"generatedSamples", {{{"video", {{"uri", uri}}}}}}}}}}}
                              .dump()}});
  // The client's own download fails; the adapter's fetch of the URI works,
  // then fails on the second call.
  server.Script("/v1beta/files/vid-1:download",
                {{.status = 500, .body = "{}"}, {.status = 200, .body = "mp4"}, {.status = 404, .body = "{}"}});
  auto provider = Google(server);
  VideoRequest request{.prompt = "p", .reference_images = {{.data = "frame", .mime_type = "image/jpeg"}}};
  auto fetched = provider->GenerateVideo(Context(), request);
  ASSERT_TRUE(fetched) << fetched.error().message();
  ASSERT_EQ(fetched->videos.size(), 1u);
  EXPECT_EQ(fetched->videos[0].data, "mp4");
  EXPECT_EQ(fetched->videos[0].mime_type, "video/mp4");
  EXPECT_EQ(fetched->videos[0].url, uri);
  EXPECT_EQ(json::parse(server.requests().at(0).body)["instances"][0]["image"]["mimeType"], "image/jpeg");

  // Now the 404 is the reply left for the download path, so no bytes arrive. The call still
  // succeeds, with the URI and the type the adapter sets before it tries to fetch.
  auto uri_only = provider->GenerateVideo(Context(), request);
  ASSERT_TRUE(uri_only) << uri_only.error().message();
  EXPECT_TRUE(uri_only->videos[0].data.empty());
  EXPECT_EQ(uri_only->videos[0].url, uri);
  EXPECT_EQ(uri_only->videos[0].mime_type, "video/mp4");
}

// The limit is exclusive: with max_bytes at 1000, a body of 1000 bytes is refused and one of 999
// is accepted.
TEST(VideoDownloadTest, BodiesMustStaySmallerThanTheLimit) {
  FakeServer server;
  server.Script("/exact", {{.body = std::string(1000, 'v')}});
  server.Script("/under", {{.body = std::string(999, 'v')}});
  server.Script("/missing", {{.status = 404, .body = "no"}});
  DownloadOptions options{.timeout = 5s, .max_bytes = 1000};
  auto exact = DownloadVideo(Context(), server.url() + "/exact", options);
  ASSERT_FALSE(exact);
  EXPECT_TRUE(exact.error().message().starts_with("video exceeds ")) << exact.error().message();
  auto under = DownloadVideo(Context(), server.url() + "/under", options);
  ASSERT_TRUE(under);
  EXPECT_EQ(under->size(), 999u);
  // The bare status is all the download reports; the LaoZhang provider puts the address in front,
  // as its failed fetch test shows.
  EXPECT_EQ(DownloadVideo(Context(), server.url() + "/missing", options).error().message(), "unexpected status 404");
  // An address that is not HTTP comes back as a fetch error, not as file contents.
  EXPECT_TRUE(DownloadVideo(Context(), "file:///etc/passwd", options).error().message().starts_with("fetch video: "));
  EXPECT_EQ(DownloadVideo(Context(), server.url() + "/under").value().size(), 999u) << "default limit is 500 MiB";
}

// Separate servers keep the two request counts apart. The single relay request shows that a 400 is
// not retried before the manager moves on to Gemini, whose name the response then carries.
TEST(ProductionMediaTest, ARelayFailureIsFollowedByGemini) {
  FakeServer relay;
  relay.Script(kRelayImagePath, {{.status = 400, .body = "nope"}});
  FakeServer google;
  google.Script(kGeminiImagePath, {{.body = R"({"candidates":[{"content":{"parts":[{"inlineData":{
      "mimeType":"image/png","data":")" + Base64Encode("img") + R"("}}]}}]})"}});
  auto laozhang = Relay(relay);
  auto gemini = Google(google);
  ManagerConfig config = ProductionConfig({.laozhang = laozhang, .gemini = gemini}, {WithLogger(logging::Logger())});
  auto manager = Manager::New(config);
  ASSERT_TRUE(manager);
  auto res = (*manager)->GenerateImage(Context(), {.prompt = "p"});
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->provider, "gemini");
  EXPECT_EQ(res->images.at(0).data, "img");
  EXPECT_EQ(relay.request_count(), 1u);
}

}  // namespace
}  // namespace korvane::mediagen

/*
 * Runs the client against a local FakeServer and checks both what it returns and what it sent.
 * Each test scripts replies by path, builds a client whose base_url is that server, calls it, then
 * reads the recorded requests. The helpers build reply bodies in the provider's JSON shape. Delays
 * are a few milliseconds, so retries and polling run for real without slowing the tests.
 */
#include "pkg/gemini/client.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/httpclient/base64.h"
#include "pkg/httpclient/testing/fake_server.h"

namespace korvane::gemini {
namespace {

using namespace std::chrono_literals;
using httpclient::Base64Encode;
using httpclient::testing::FakeServer;
using httpclient::testing::RecordedRequest;
using httpclient::testing::Reply;
using httpclient::testing::Responder;
using json = nlohmann::json;

const std::string kKey = "AIza-secret-key";
const std::string kImagePath = "/v1beta/models/gemini-3-pro-image-preview:generateContent";
const std::string kVideoPath = "/v1beta/models/veo-3.1-generate-preview:predictLongRunning";
// The operation name in ServeVideo's start reply, put behind "/v1beta/", gives this path; change
// the two together or the polls miss their script.
const std::string kOperationPath = "/v1beta/models/veo-3.1-generate-preview/operations/op1";
const std::string kDownloadPath = "/v1beta/files/vid-1:download";

// Leaves max_retries at 0, which means the default of 3, so a failure that stays retryable costs 1
// + 3 = 4 requests. The tests that count calls depend on this.
std::shared_ptr<Client> NewClient(const FakeServer& server) {
  Config config{.api_key = kKey,
                .video_poll_delay = 1ms,
                .video_max_wait = 5s,
                .logger = logging::Logger(),
                .initial_delay = 1ms,
                .max_delay = 2ms,
                .base_url = server.url()};
  auto client = Client::New(Context(), config);
  EXPECT_TRUE(client) << client.error().message();
  return *client;
}

// Puts the text part, if there is one, before the images and encodes each image as base64. Without
// images the answer is still well formed, which is how the text-only cases are made.
std::string ImageAnswer(const std::vector<std::string>& images, const std::string& text = "") {
  json parts = json::array();
  if (!text.empty()) parts.push_back({{"text", text}});
  for (const auto& img : images) parts.push_back({{"inlineData", {{"mimeType", "image/webp"}, {"data", Base64Encode(img)}}}});
  // The extra braces around "content" make candidates an array holding one object: nlohmann reads
  // a list of string-and-value pairs as an object and other lists as an array.
  return json{{"candidates", {{{"content", {{"role", "model"}, {"parts", parts}}}}}}}.dump();
}

std::string GoogleError(int code, std::string status, std::string message) {
  return json{{"error", {{"code", code}, {"message", message}, {"status", status}}}}.dump();
}

// Call this after the requests have been made; with nothing recorded the loop checks nothing.
void ExpectKeyOnlyInHeader(const FakeServer& server) {
  for (const RecordedRequest& r : server.requests()) {
    EXPECT_EQ(r.Header("x-goog-api-key"), kKey) << r.target;
    EXPECT_EQ(r.target.find(kKey), std::string::npos) << r.target;
  }
}

TEST(GeminiClassifyTest, FirstMatchingRowDecides) {
  struct Case {
    std::string text;
    Error want;  // empty: returned unclassified
  };
  // The last text matches no row: it says "not valid", and neither "invalid" nor "invalid api key"
  // occurs in it. The second holds words of two rows and shows that the rate limit row is tried
  // before the quota row.
  std::vector<Case> cases = {
      {"TOO MANY REQUESTS", ErrRateLimit},
      {"quota exceeded and rate limit hit", ErrRateLimit},
      {"billing account disabled", ErrQuotaExceeded},
      {"PERMISSION DENIED for model", ErrUnauthorized},
      {"response blocked", ErrContentBlocked},
      {"request timeout", ErrTimeout},
      {"service unavailable", ErrServerError},
      {"an argument is invalid", ErrInvalidRequest},
      {"API key not valid. Please pass a valid API key.", Error()},
  };
  for (const Case& c : cases) {
    Error provider = errors::New(c.text);
    Error got = ClassifyError(provider);
    // Holds for classified and unclassified results alike, since the provider's error must stay in
    // the chain.
    EXPECT_TRUE(errors::Is(got, provider)) << c.text;
    if (c.want) {
      EXPECT_TRUE(errors::Is(got, c.want)) << c.text;
      EXPECT_EQ(got.message(), c.want.message() + "\n" + c.text);
    } else {
      EXPECT_EQ(got, provider) << c.text;
    }
  }
  EXPECT_TRUE(IsRetryableError(ClassifyError(errors::New("rate limit"))));
  EXPECT_FALSE(IsRetryableError(ClassifyError(errors::New("quota"))));
}

TEST(GeminiImageTest, SendsPromptReferenceAndSettingsAndCollectsImages) {
  FakeServer server;
  server.Script(kImagePath, {{.body = ImageAnswer({"img-1", "img-2"}, "here you go")}});
  auto client = NewClient(server);
  auto res = client->GenerateImage(Context(), {.prompt = "a fox", .aspect_ratio = "16:9", .size = "2K",
                                               .reference_image = "ref-bytes", .reference_mime = "image/jpeg",
                                               .seed = 42});
  ASSERT_TRUE(res) << res.error().message();
  ASSERT_EQ(res->images.size(), 2u);
  EXPECT_EQ(res->images[0].data, "img-1");
  EXPECT_EQ(res->images[0].mime_type, "image/webp");
  EXPECT_EQ(res->text, "here you go");
  EXPECT_EQ(res->seed, 42);
  // Comparing parsed JSON ignores the order of object keys but not of array elements, so this also
  // fixes the reference image ahead of the prompt in parts.
  EXPECT_EQ(json::parse(server.requests().at(0).body), json::parse(R"({
      "contents":[{"role":"user","parts":[{"inlineData":{"mimeType":"image/jpeg","data":")" +
                                                                     Base64Encode("ref-bytes") + R"("}},
                                          {"text":"a fox"}]}],
      "generationConfig":{"responseModalities":["IMAGE","TEXT"],"seed":42,
                          "imageConfig":{"aspectRatio":"16:9","imageSize":"2K"}}})"));
  ExpectKeyOnlyInHeader(server);
}

TEST(GeminiImageTest, SeedsOutsideTheRangeAreRefusedBeforeAnyCall) {
  FakeServer server;
  server.Script(kImagePath, {{.body = ImageAnswer({"img"})}});
  auto client = NewClient(server);
  // Values just outside both ends, 0 and 1000000, and a negative one. An explicit 0 has to be
  // refused too, not taken as "no seed": only an absent optional leads to a random draw.
  for (int32_t seed : {0, 1000000, -5}) {
    auto res = client->GenerateImage(Context(), {.prompt = "p", .seed = seed});
    ASSERT_FALSE(res);
    EXPECT_TRUE(errors::Is(res.error(), ErrInvalidConfig));
    EXPECT_EQ(res.error().message(),
              fmt::format("invalid configuration: seed must be between 1 and 999999 (got {})", seed));
  }
  // Must stay ahead of the valid calls below, which reach the same server and raise the count.
  EXPECT_EQ(server.request_count(), 0u);
  for (int32_t seed : {1, 999999}) EXPECT_EQ(client->GenerateImage(Context(), {.prompt = "p", .seed = seed})->seed, seed);
  // Samples the random draw; twenty values in range make a wrong bound likely to show but cannot
  // prove the range.
  for (int i = 0; i < 20; ++i) {
    int32_t drawn = client->GenerateImage(Context(), {.prompt = "p"})->seed;
    EXPECT_GE(drawn, 1);
    EXPECT_LE(drawn, 999999);
  }
  // The last request set neither aspect ratio nor size, so imageConfig must be left out
  // altogether, not sent empty.
  json sent = json::parse(server.requests().back().body);
  EXPECT_FALSE(sent["generationConfig"].contains("imageConfig"));
}

TEST(GeminiImageTest, ProviderFailuresAreClassifiedAndOnlyTransientOnesRetried) {
  struct Case {
    std::string name;
    Reply reply;
    Error want;
    size_t calls;
  };
  // An empty `want` checks only that the call fails, and how often it was tried. In the 429 case
  // neither "slow down" nor "RESOURCE_EXHAUSTED", with its underscore, matches a rate limit
  // phrase, so the kind has to come from other text in the client's message, such as the HTTP
  // reason. The replies without a status show that a failure found while reading an answer is not
  // retried.
  std::vector<Case> cases = {
      {"rate limited", {.status = 429, .body = GoogleError(429, "RESOURCE_EXHAUSTED", "slow down")}, ErrRateLimit, 4},
      {"overloaded", {.status = 503, .body = GoogleError(503, "UNAVAILABLE", "The model is overloaded.")},
       ErrServerError, 4},
      {"bad argument", {.status = 400, .body = GoogleError(400, "INVALID_ARGUMENT", "Invalid argument.")},
       ErrInvalidRequest, 1},
      {"refused prompt", {.body = R"({"promptFeedback":{"blockReason":"SAFETY"}})"}, Error(), 1},
      {"no image, text only", {.body = ImageAnswer({}, "I cannot draw that")}, Error(), 1},
      {"malformed JSON", {.body = "{\"candidates\": ["}, Error(), 1},
      {"wrong types", {.body = R"({"candidates":[{"content":{"parts":"x"}}]})"}, Error(), 1},
      {"bad base64", {.body = R"({"candidates":[{"content":{"parts":[{"inlineData":{"data":"!!"}}]}}]})"},
       ErrInvalidRequest, 1},
  };
  for (const Case& c : cases) {
    // A new server for each case starts the request count at zero. Its single scripted reply
    // answers the retries as well, so a retryable case fails through all 4 calls.
    FakeServer server;
    server.Script(kImagePath, {c.reply});
    auto res = NewClient(server)->GenerateImage(Context(), {.prompt = "p"});
    ASSERT_FALSE(res) << c.name;
    if (c.want) {
      EXPECT_TRUE(errors::Is(res.error(), c.want)) << c.name << ": " << res.error().message();
    }
    EXPECT_EQ(server.request_count(), c.calls) << c.name << ": " << res.error().message();
  }
  FakeServer server;
  server.Script(kImagePath, {{.body = ImageAnswer({}, "words only")}});
  EXPECT_EQ(NewClient(server)->GenerateImage(Context(), {.prompt = "p"}).error().message(), "no images generated");
}

// Serves a video that is ready after `polls_until_done` polls.
void ServeVideo(FakeServer& server, int polls_until_done, Reply download) {
  // Scripts the three steps of a video: the start call returns an operation name, polling that
  // name ends with a file address, and the address is downloaded. With polls_until_done = 2 the
  // polls answer not done, not done, done, which makes 3 requests; with 0 the first poll is
  // already done.
  server.Script(kVideoPath, {{.body = R"({"name":"models/veo-3.1-generate-preview/operations/op1"})"}});
  std::vector<Reply> polls(static_cast<size_t>(polls_until_done),
                           Reply{.body = R"({"name":"models/veo-3.1-generate-preview/operations/op1","done":false})"});
  // The uri names Google's host, yet the download is expected at the fake server, so the client
  // has to fetch the file through base_url while returning the uri unchanged.
  polls.push_back({.body = R"({"name":"models/veo-3.1-generate-preview/operations/op1","done":true,"response":{
      "@type":"type.googleapis.com/google.ai.generativelanguage.v1beta.PredictLongRunningResponse",
      "generateVideoResponse":{"generatedSamples":[{"video":{
      "uri":"https://generativelanguage.googleapis.com/v1beta/files/vid-1:download?alt=media"}}]}}})"});
  server.Script(kOperationPath, polls);
  server.Script(kDownloadPath, {download});
}

TEST(GeminiVideoTest, StartsPollsAndDownloads) {
  FakeServer server;
  ServeVideo(server, 2, {.body = "mp4-bytes", .headers = {{"Content-Type", "video/mp4"}}});
  auto client = NewClient(server);
  auto res = client->GenerateVideo(Context(), {.prompt = "waves", .image = "frame", .aspect_ratio = "9:16",
                                               .duration = "5s"});
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->video.data, "mp4-bytes");
  EXPECT_EQ(res->video.mime_type, "video/mp4");
  EXPECT_EQ(res->video.uri, "https://generativelanguage.googleapis.com/v1beta/files/vid-1:download?alt=media");
  EXPECT_EQ(server.request_count(kOperationPath), 3u);
  EXPECT_EQ(server.requests().back().query, "alt=media");
  // The duration "5s" given above must not appear in parameters, and the frame's type falls back
  // to image/png.
  EXPECT_EQ(json::parse(server.requests().at(0).body), json::parse(R"({"instances":[{"prompt":"waves",
      "image":{"bytesBase64Encoded":")" + Base64Encode("frame") + R"(","mimeType":"image/png"}}],
      "parameters":{"aspectRatio":"9:16"}})"));
  ExpectKeyOnlyInHeader(server);
}

// A video that was generated but could not be fetched counts as success: data and mime_type stay
// empty and the caller can still use the uri.
TEST(GeminiVideoTest, AFailedDownloadStillReturnsTheURI) {
  FakeServer server;
  ServeVideo(server, 0, {.status = 404, .body = GoogleError(404, "NOT_FOUND", "gone")});
  auto res = NewClient(server)->GenerateVideo(Context(), {.prompt = "waves"});
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_TRUE(res->video.data.empty());
  EXPECT_TRUE(res->video.mime_type.empty());
  EXPECT_FALSE(res->video.uri.empty());
}

TEST(GeminiVideoTest, OperationOutcomesThatAreFailures) {
  struct Case {
    std::string operation;
    std::string want;
  };
  // Listed from the outside in: a reported error, no response, a response without samples, a
  // sample without a video. In the second case the code and message have the wrong JSON types and
  // read as 0 and empty text, hence the two spaces in the expected message.
  std::vector<Case> cases = {
      {R"({"name":"n","done":true,"error":{"code":3,"message":"prompt rejected"}})",
       "video generation failed: prompt rejected (code: 3)"},
      {R"({"name":"n","done":true,"error":{"code":"x","message":7}})", "video generation failed:  (code: 0)"},
      {R"({"name":"n","done":true})", "no video generated (nil response)"},
      {R"({"name":"n","done":true,"response":{"generateVideoResponse":{"raiMediaFilteredCount":1}}})",
       "no video generated (empty GeneratedVideos array)"},
      {R"({"name":"n","done":true,"response":{"generateVideoResponse":{"generatedSamples":[{}]}}})",
       "video data is empty"},
  };
  for (const Case& c : cases) {
    FakeServer server;
    // The start reply is already done, so the outcome is judged without a poll and no operation
    // path is scripted.
    server.Script(kVideoPath, {{.body = c.operation}});
    auto res = NewClient(server)->GenerateVideo(Context(), {.prompt = "p"});
    ASSERT_FALSE(res) << c.operation;
    EXPECT_EQ(res.error().message(), c.want);
  }
  // The temporary server lives until the end of this statement, long enough for the call. The
  // missing prompt is reported as ErrInvalidConfig.
  auto no_prompt = NewClient(FakeServer())->GenerateVideo(Context(), {});
  EXPECT_TRUE(errors::Is(no_prompt.error(), ErrInvalidConfig));
}

TEST(GeminiVideoTest, PollingStopsAfterTheMaximumWait) {
  FakeServer server;
  ServeVideo(server, 0, {});
  // Takes the place of the poll script set by ServeVideo. The reply has no "done" field, which
  // must count as still running, so only the time limit can end the polling.
  server.Handle(kOperationPath, [](const RecordedRequest&, Responder& w) {
    w.Send(200, R"({"name":"models/veo-3.1-generate-preview/operations/op1"})");
  });
  // Built by hand because NewClient allows 5 s of polling; here 20 ms at 2 ms apart leaves room
  // for about ten polls.
  Config config{.api_key = kKey, .video_poll_delay = 2ms, .video_max_wait = 20ms, .logger = logging::Logger(),
                .base_url = server.url()};
  auto client = Client::New(Context(), config);
  auto res = (*client)->GenerateVideo(Context(), {.prompt = "p"});
  ASSERT_FALSE(res);
  EXPECT_TRUE(errors::Is(res.error(), ErrTimeout));
  // The message names the configured limit, not the time measured, so it can be compared exactly.
  EXPECT_EQ(res.error().message(), "request timeout: video generation timed out after 20ms");
}

TEST(GeminiAPITest, HealthAndStreamedGeneration) {
  FakeServer server;
  // Replies are used in order: the first health check gets the model list, the second the 401.
  server.Script("/v1beta/models", {{.body = R"({"models":[{"name":"models/a"}],"nextPageToken":"t"})"},
                                   {.status = 401, .body = GoogleError(401, "UNAUTHENTICATED", "no")}});
  auto client = NewClient(server);
  EXPECT_TRUE(client->Health(Context()).ok());
  Error denied = client->Health(Context());
  EXPECT_TRUE(denied.message().starts_with("health check failed: gemini api error (status 401 Unauthorized")) << denied.message();

  // Frames one server-sent event: a "data: " line closed by a blank line, here with CRLF endings,
  // which the stream reader must accept.
  auto event = [](std::string text) {
    return "data: " + json{{"candidates", {{{"content", {{"parts", {{{"text", text}}}}}}}}}}.dump() + "\r\n\r\n";
  };
  server.Handle("/v1beta/models/gemini-3-flash-preview:streamGenerateContent",
                [&](const RecordedRequest& r, Responder& w) {
                  w.Start(200, {{"Content-Type", "text/event-stream"}});
                  w.Write(event("Hel"));
                  w.Write(event("lo"));
                  // One handler serves both runs: a prompt containing "cut" breaks the connection
                  // after the same two events, so the reader meets an aborted stream instead of a
                  // normal end.
                  if (r.body.find("cut") != std::string::npos) w.Cut();
                });
  std::vector<Content> contents{{.role = "user", .parts = {{.text = "hi"}}}};
  std::string text;
  // Returns an empty Error for each chunk, so the callback itself never reports a failure. `text`
  // is not reset between the runs, which is why it is compared only after the first.
  auto collect = [&](const GenerateContentResponse& chunk) {
    text += chunk.candidates.at(0).content->parts.at(0).text;
    return Error();
  };
  Error err = client->api()->GenerateContentStream(Context(), "gemini-3-flash-preview", contents, {}, collect);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(text, "Hello");
  EXPECT_EQ(server.requests().back().query, "alt=sse");

  contents[0].parts[0].text = "cut";
  Error cut = client->api()->GenerateContentStream(Context(), "gemini-3-flash-preview", contents, {}, collect);
  EXPECT_TRUE(cut.message().starts_with("read stream: ")) << cut.message();
  ExpectKeyOnlyInHeader(server);
}

}  // namespace
}  // namespace korvane::gemini

/*
 * Tests the client over HTTP against a FakeServer that replays scripted answers or runs a handler,
 * then compares the requests it recorded with the expected JSON. NewClient and Chat build the
 * usual client and request; Collected gathers stream chunks, and Data writes them in their wire
 * form. A stream handler runs while the client call is under way, so chunks are collected under a
 * lock. Tests that need a server start their own, so scripts and recorded requests do not carry
 * over.
 */
#include "pkg/laozhang/client.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/httpclient/testing/fake_server.h"

namespace korvane::laozhang {
namespace {

using namespace std::chrono_literals;
using httpclient::testing::FakeServer;
using httpclient::testing::Handler;
using httpclient::testing::RecordedRequest;
using httpclient::testing::Reply;
using httpclient::testing::Responder;
using json = nlohmann::json;

// The 1 ms and 2 ms backoff lets cases that use up their retries finish quickly, and the 5 s
// timeouts keep a hanging call from blocking the run. The suffix lets a test use a base address
// without "/v1".
std::shared_ptr<Client> NewClient(const FakeServer& server, std::string suffix = "/v1") {
  Config config{.api_key = "sk-test", .base_url = server.url() + suffix, .timeout = 5s, .video_timeout = 5s,
                .logger = logging::Logger(), .retry_backoff = {1ms, 2ms}};
  auto client = Client::New(config);
  EXPECT_TRUE(client) << client.error().message();
  return *client;
}

// With the default argument this is a minimal request that passes CheckChatRequest; Chat({}) gives
// one without messages.
ChatCompletionRequest Chat(std::vector<ChatMessage> messages = {{"user", "hi"}}) {
  return ChatCompletionRequest{.model = "gpt-test", .messages = std::move(messages)};
}

TEST(LaoZhangClientTest, NewChecksKeyAndBaseURL) {
  auto no_key = Client::New({});
  ASSERT_FALSE(no_key);
  EXPECT_TRUE(errors::Is(no_key.error(), ErrInvalidConfig));
  EXPECT_EQ(no_key.error().message(), "invalid configuration: API key is required");

  // The key is present here, so the refusal has to come from the URL scheme. The rest of the
  // message is worded by httpclient, hence the comparison by prefix.
  auto bad_url = Client::New({.api_key = "k", .base_url = "ftp://relay/v1"});
  ASSERT_FALSE(bad_url);
  EXPECT_TRUE(bad_url.error().message().starts_with("invalid configuration: invalid base URL: "));

  auto defaults = Client::New({.api_key = "k"});
  ASSERT_TRUE(defaults);
  EXPECT_EQ((*defaults)->base_url(), kDefaultBaseURL);
  EXPECT_EQ((*defaults)->gemini_base_url(), "https://api.laozhang.ai");
}

TEST(LaoZhangClientTest, ChatCompletionSendsOnlySetFieldsAndParsesTheAnswer) {
  FakeServer server;
  // One scripted answer serves both calls below; for the second call the test looks at the request
  // it sent.
  server.Script("/v1/chat/completions", {{.body = R"({"id":"c1","object":"chat.completion","created":7,
      "model":"gpt-test","choices":[{"index":0,"message":{"role":"assistant","content":"hello"},
      "finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":2,"total_tokens":5}})"}});
  auto client = NewClient(server);

  auto plain = client->ChatCompletion(Context(), Chat());
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(plain->choices.at(0).message.content, "hello");
  EXPECT_EQ(plain->usage.total_tokens, 5);

  ChatCompletionRequest tuned = Chat({{"system", "be brief"}, {"assistant", "ok"}});
  tuned.temperature = 0.5;
  tuned.max_tokens = 300;
  ASSERT_TRUE(client->ChatCompletion(Context(), tuned));

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
  // Parsed JSON is compared, so key order does not matter, while an extra key would fail the test:
  // an unset temperature, max_tokens or stream must be absent, not sent as 0 or false.
  EXPECT_EQ(json::parse(seen[0].body),
            json::parse(R"({"model":"gpt-test","messages":[{"role":"user","content":"hi"}]})"));
  EXPECT_EQ(json::parse(seen[1].body), json::parse(R"({"model":"gpt-test","messages":[
      {"role":"system","content":"be brief"},{"role":"assistant","content":"ok"}],
      "temperature":0.5,"max_tokens":300})"));
}

TEST(LaoZhangClientTest, ChatCompletionTurnsBadAnswersIntoErrors) {
  struct Case {
    Reply reply;
    std::string want_prefix;
    // An empty Error means that the kind is not checked.
    Error want_kind;
  };
  // The first four answers have status 200 but a body that does not parse, or has the wrong type
  // at the top, in choices or in content. 400 and 401 are not retried and become APIErrors. 429
  // and 502 are tried four times, once plus three retries, and end in the HTTP client's own error,
  // so no kind is checked.
  std::vector<Case> cases = {
      {{.body = "{not json"}, "unmarshal response: ", Error()},
      {{.body = R"({"choices":"many"})"}, "unmarshal response: ", Error()},
      {{.body = R"({"choices":[{"message":{"content":42}}]})"}, "unmarshal response: ", Error()},
      {{.body = "[1,2]"}, "unmarshal response: ", Error()},
      {{.status = 400, .body = R"({"error":{"message":"bad prompt","type":"invalid_request_error","code":"bad_prompt"}})"},
       "laozhang api error (status 400): [bad_prompt] bad prompt", ErrInvalidRequest},
      {{.status = 400, .body = R"({"error":{"code":"only_code"}})"}, "laozhang api error (status 400): [only_code] ",
       ErrInvalidRequest},
      {{.status = 401, .body = "no key"}, "laozhang api error (status 401): no key", ErrUnauthorized},
      {{.status = 429, .body = "slow down"}, "request failed after 3 retries: HTTP 429", Error()},
      {{.status = 502, .body = "bad gateway"}, "request failed after 3 retries: HTTP 502", Error()},
  };
  for (const Case& c : cases) {
    FakeServer server;
    server.Script("/v1/chat/completions", {c.reply});
    auto res = NewClient(server)->ChatCompletion(Context(), Chat());
    ASSERT_FALSE(res) << c.reply.body;
    EXPECT_TRUE(res.error().message().starts_with(c.want_prefix)) << res.error().message();
    if (c.want_kind) {
      EXPECT_TRUE(errors::Is(res.error(), c.want_kind)) << res.error().message();
    }
  }
  const Error api = NewAPIError(400, "bad prompt", "t", "bad_prompt");
  ASSERT_NE(AsAPIError(api), nullptr);
  EXPECT_EQ(AsAPIError(api)->type, "t");
  // The pointer refers into a temporary Error, which lives to the end of this statement.
  EXPECT_EQ(AsAPIError(WithDetails(api, "model", "m"))->details.at("model"), "m");
}

TEST(LaoZhangClientTest, ChatRequestsNeedModelAndMessages) {
  FakeServer server;
  auto client = NewClient(server);
  ChatCompletionRequest no_model = Chat();
  no_model.model.clear();
  EXPECT_EQ(client->ChatCompletion(Context(), no_model).error().message(), "invalid configuration: model is required");
  Error no_messages = client->ChatCompletionStream(Context(), Chat({}), [](const StreamChunk&) {});
  EXPECT_TRUE(errors::Is(no_messages, ErrInvalidConfig));
  // Zero recorded requests prove that both calls failed before sending.
  EXPECT_EQ(server.request_count(), 0u);
}

// Chunks are added on the thread of the client call while the server's handler waits on another,
// hence the lock. Text and Dones read without it, so call them once the stream call has returned.
struct Collected {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<StreamChunk> chunks;
  void Add(const StreamChunk& c) {
    std::lock_guard lock(mu);
    chunks.push_back(c);
    cv.notify_all();
  }
  // Gives false after 10 s, so a client that held chunks back until the end would fail a check
  // instead of hanging the test.
  bool WaitFor(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return chunks.size() >= n; });
  }
  std::string Text() {
    std::string out;
    for (const auto& c : chunks) out += c.text;
    return out;
  }
  int Dones() {
    int n = 0;
    for (const auto& c : chunks) n += c.done ? 1 : 0;
    return n;
  }
};

// Builds one event: a "data: " line with a JSON chunk, then the blank line that ends it. The extra
// pair of braces makes choices a list of one object.
std::string Data(std::string_view text) {
  return "data: " + json{{"choices", {{{"delta", {{"content", text}}}, {"finish_reason", nullptr}}}}}.dump() + "\n\n";
}

TEST(LaoZhangStreamTest, DeliversPiecesAsTheyArriveAndStopsAtTheEndMarker) {
  FakeServer server;
  Collected got;
  bool first_arrived_early = false;
  server.Handle("/v1/chat/completions", [&](const RecordedRequest&, Responder& w) {
    w.Start(200, {{"Content-Type", "text/event-stream"}});
    w.Write(": keep-alive comment\n\n" + Data("Hel"));
    first_arrived_early = got.WaitFor(1);  // the client has it before the rest is sent
    // None of these may reach the callback: fields other than data, a chunk with empty text, and
    // one that is not JSON. The stream must go on after them.
    w.Write("event: ignored\nid: 3\n" + Data("") + "data: {broken json\n\n");
    w.Write(Data("lo") + "data: [DONE]\n\n" + Data("after the end"));
  });
  auto client = NewClient(server);
  Error err = client->ChatCompletionStream(Context(), Chat(), [&](const StreamChunk& c) { got.Add(c); });
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_TRUE(first_arrived_early);
  EXPECT_EQ(got.Text(), "Hello");
  EXPECT_EQ(got.Dones(), 1);
  EXPECT_TRUE(got.chunks.back().done);
  // Chat leaves stream unset; ChatCompletionStream sets it on its own copy of the request.
  EXPECT_EQ(json::parse(server.requests().at(0).body)["stream"], true);
}

TEST(LaoZhangStreamTest, EndsWithOneDoneWhenTheMarkerIsMissing) {
  FakeServer server;
  server.Handle("/v1/chat/completions", [](const RecordedRequest&, Responder& w) {
    w.Start(200);
    // "a" comes as a full line through OnBody. "b" has no line break, so it stays in the line
    // reader until Finish hands it on, and after that the client adds the final chunk itself.
    w.Write(Data("a") + "data: " + json{{"choices", {{{"delta", {{"content", "b"}}}}}}}.dump());  // no line break
  });
  Collected got;
  ASSERT_TRUE(NewClient(server)->ChatCompletionStream(Context(), Chat(), [&](const StreamChunk& c) { got.Add(c); }).ok());
  EXPECT_EQ(got.Text(), "ab");
  EXPECT_EQ(got.Dones(), 1);
  EXPECT_TRUE(got.chunks.back().done);
}

TEST(LaoZhangStreamTest, FailuresOfTheStream) {
  struct Case {
    std::string name;
    Handler handler;
    std::string want_prefix;
    size_t want_pieces;
  };
  std::vector<Case> cases = {
      {"cut in the middle",
       [](const RecordedRequest&, Responder& w) {
         w.Start(200);
         w.Write(Data("partial"));
         w.Cut();
       },
       "read stream: ", 1},
      {"line over 64 KiB",
       [](const RecordedRequest&, Responder& w) {
         w.Start(200);
         // 6 + 71,680 bytes without a line break, above the limit of 65,536.
         w.Write("data: " + std::string(70 * 1024, 'x'));
         w.End();
       },
       "read stream: token too long", 0},
      {"rate limited (not retried)",
       [](const RecordedRequest&, Responder& w) { w.Send(429, "too many"); },
       "laozhang api error (status 429): too many", 0},
  };
  for (Case& c : cases) {
    FakeServer server;
    server.Handle("/v1/chat/completions", c.handler);
    Collected got;
    Error err = NewClient(server)->ChatCompletionStream(Context(), Chat(), [&](const StreamChunk& ch) { got.Add(ch); });
    ASSERT_FALSE(err.ok()) << c.name;
    EXPECT_TRUE(err.message().starts_with(c.want_prefix)) << c.name << ": " << err.message();
    EXPECT_EQ(got.chunks.size(), c.want_pieces) << c.name;
    // A failed stream must not send a final chunk, so callers can take done as a sign of success.
    EXPECT_EQ(got.Dones(), 0) << c.name;
    // One request even for the 429, which ChatCompletion would retry.
    EXPECT_EQ(server.request_count(), 1u) << c.name;
  }

  std::string dead;
  {
    // The server is gone at the end of this block, so connections to its address fail afterwards.
    FakeServer gone;
    dead = gone.url();
  }
  auto client = Client::New({.api_key = "k", .base_url = dead + "/v1", .logger = logging::Logger()});
  Error refused = (*client)->ChatCompletionStream(Context(), Chat(), [](const StreamChunk&) {});
  EXPECT_TRUE(refused.message().starts_with("stream request: ")) << refused.message();
}

TEST(LaoZhangImageTest, SendsTheGeminiStyleRequestAndCollectsInlineImages) {
  FakeServer server;
  const std::string path = "/v1beta/models/gemini-3-pro-image-preview:generateContent";
  server.Script(path, {{.body = R"({"candidates":[{"content":{"parts":[{"text":"here"},
      {"inlineData":{"mimeType":"image/png","data":"aW1n"}},{"inlineData":{"mimeType":"image/png","data":""}}]}},
      {"content":{"parts":[{"inlineData":{"data":"c2Vjb25k"}}]}}]})"}});
  auto client = NewClient(server);  // base ends in /v1, the Gemini root drops it
  // The second reference has no data and is left out of the request; the first goes out in base64,
  // "ref" as "cmVm", with image/png as its type. The expected body has neither n nor seed.
  ImageRequest request{.prompt = "a cat", .aspect_ratio = "16:9", .n = 2, .seed = 7,
                       .reference_images = {{.data = "ref"}, {.data = ""}}};
  auto res = client->GenerateImage(Context(), request);
  ASSERT_TRUE(res) << res.error().message();
  // Two images from two candidates, in order: the text part and the image with empty data do not
  // count, and an image without a mimeType is still accepted.
  ASSERT_EQ(res->data.size(), 2u);
  EXPECT_EQ(res->data[0].b64_json, "aW1n");
  EXPECT_EQ(res->data[1].b64_json, "c2Vjb25k");
  EXPECT_GT(res->created, 0);
  EXPECT_EQ(json::parse(server.requests().at(0).body), json::parse(R"({
      "contents":[{"parts":[{"text":"a cat"},{"inlineData":{"mimeType":"image/png","data":"cmVm"}}]}],
      "generationConfig":{"responseModalities":["TEXT","IMAGE"],"imageConfig":{"imageSize":"1K","aspectRatio":"16:9"}}})"));
}

TEST(LaoZhangImageTest, BaseWithoutV1IsUsedUnchangedForTheGeminiPath) {
  FakeServer server;
  // The slash in the model name must be escaped, or it would split the path into another segment.
  server.Script("/relay/v1beta/models/m%2Fx:generateContent",
                {{.body = R"({"candidates":[{"content":{"parts":[{"inlineData":{"data":"aW1n"}}]}}]})"}});
  auto res = NewClient(server, "/relay")->GenerateImage(Context(), {.model = "m/x", .prompt = "p", .size = "4K"});
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(json::parse(server.requests().at(0).body)["generationConfig"]["imageConfig"],
            json::parse(R"({"imageSize":"4K"})"));
}

TEST(LaoZhangImageTest, RefusesBadRequestsAndAnswersWithoutImages) {
  FakeServer server;
  const std::string path = "/v1beta/models/gemini-3-pro-image-preview:generateContent";
  auto client = NewClient(server);
  // Sizes are matched with case, so "1k" is refused although "1K" is allowed.
  for (std::string size : {"1k", "8K", "large"}) {
    auto res = client->GenerateImage(Context(), {.prompt = "p", .size = size});
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().message(), "invalid configuration: invalid size " + size + " (must be 1K, 2K, or 4K)");
  }
  EXPECT_TRUE(errors::Is(client->GenerateImage(Context(), {}).error(), ErrInvalidConfig));
  EXPECT_EQ(server.request_count(), 0u);

  // The three answers are used up in order, one for each call below.
  server.Script(path, {{.body = R"({"candidates":[{"content":{"parts":[{"text":"I cannot draw that"}]}}]})"},
                       {.body = R"({"candidates":{"oops":1}})"},
                       {.status = 400, .body = R"({"error":{"message":"bad"}})"}});
  auto no_image = client->GenerateImage(Context(), {.prompt = std::string(600, 'p'), .aspect_ratio = "1:1"});
  ASSERT_FALSE(no_image);
  const std::string& text = no_image.error().message();
  EXPECT_TRUE(text.starts_with("no images returned in response (candidates=1, aspect=1:1, body={")) << text;
  // Of the prompt's 600 characters 500 are quoted and "..." marks the cut; the search would fail
  // if one more or one fewer were kept.
  EXPECT_NE(text.find("prompt=" + std::string(500, 'p') + "...)"), std::string::npos);

  auto malformed = client->GenerateImage(Context(), {.prompt = "p"});
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(malformed.error().message().starts_with("unmarshal gemini response: ")) << malformed.error().message();

  auto refused = client->GenerateImage(Context(), {.prompt = "p"});
  ASSERT_FALSE(refused);
  // Image errors quote the raw body, where chat errors take message and code from the record.
  EXPECT_EQ(refused.error().message(), R"(laozhang api error (status 400): {"error":{"message":"bad"}})");
}

TEST(LaoZhangVideoTest, SendsThePromptAndReferencesAndExtractsURLs) {
  FakeServer server;
  // The second choice gives its content as a list of parts. Text counts in the part of type
  // "text", so the address in the "image_url" part must not be returned.
  server.Script("/v1/chat/completions", {{.body = R"({"id":"v1","created":9,"choices":[
      {"message":{"role":"assistant","content":"Done! [video](https://cdn.example/v.mp4) enjoy"}},
      {"message":{"role":"assistant","content":[{"type":"text","text":"see https://cdn.example/w.mp4 now"},
                                                {"type":"image_url","text":"https://not.this"}]}}]})"}});
  auto client = NewClient(server);
  VideoRequest request{.prompt = "waves", .reference_images = {"https://img/a.png", "data:image/png;base64,AAA"}};
  auto res = client->GenerateVideo(Context(), request);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->id, "v1");
  EXPECT_EQ(res->created, 9);
  ASSERT_EQ(res->data.size(), 2u);
  EXPECT_EQ(res->data[0].url, "https://cdn.example/v.mp4");
  EXPECT_EQ(res->data[1].url, "https://cdn.example/w.mp4");
  // Model, stream and n are filled in by the client, and references are passed on as given, be it
  // a web address or a data URL.
  EXPECT_EQ(json::parse(server.requests().at(0).body), json::parse(R"({"model":"veo-3.1","stream":false,"n":1,
      "messages":[{"role":"user","content":[{"type":"text","text":"waves"},
      {"type":"image_url","image_url":{"url":"https://img/a.png"}},
      {"type":"image_url","image_url":{"url":"data:image/png;base64,AAA"}}]}]})"));

  auto too_many = client->GenerateVideo(Context(), {.prompt = "p", .n = 5});
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().message(), "invalid configuration: n must be between 1 and 4, got 5");

  // A choice with empty content is counted in the message but gives no address.
  server.Script("/v1/chat/completions", {{.body = R"({"id":"v2","choices":[{"message":{"content":[]}}]})"}});
  auto none = client->GenerateVideo(Context(), {.prompt = "p"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no video URLs in response (id=v2, choices=1)");
}

TEST(LaoZhangVideoTest, ExtractVideoURL) {
  struct Case {
    std::string text;
    std::string want;
  };
  // The cases in order: a Markdown link wins over a bare address; an address ends at white space
  // and keeps its query; text without an address is trimmed; a link with another scheme is passed
  // over for the http address after it.
  for (const Case& c : std::vector<Case>{
           {R"(Here: [clip](https://a.example/x.mp4) and https://b.example/y.mp4)", "https://a.example/x.mp4"},
           {"  plain https://b.example/y.mp4?t=1 trailing ", "https://b.example/y.mp4?t=1"},
           {"  no address here  ", "no address here"},
           {"[broken](ftp://x) http://c.example/z", "http://c.example/z"},
       }) {
    EXPECT_EQ(ExtractVideoURL(c.text), c.want) << c.text;
  }
}

TEST(LaoZhangClientTest, HealthProbesTheModelList) {
  FakeServer server;
  // The second probe gets a 403, whose raw body shows up in the error.
  server.Script("/v1/models", {{.body = R"({"data":[]})"}, {.status = 403, .body = "forbidden"}});
  auto client = NewClient(server);
  EXPECT_TRUE(client->Health(Context()).ok());
  Error denied = client->Health(Context());
  EXPECT_EQ(denied.message(), "laozhang api error (status 403): forbidden");
  EXPECT_EQ(server.requests().at(0).method, "GET");
  EXPECT_EQ(server.requests().at(0).Header("Authorization"), "Bearer sk-test");
}

}  // namespace
}  // namespace korvane::laozhang

/*
 * Exercises the classifiers, the manager and both provider adapters against local fake HTTP
 * servers, so real clients build the requests and parse the answers. Helpers create a provider
 * bound to one server and write answer bodies in each API's format. Tests script a server's
 * replies by path, make calls, and then check the results as well as what the server received or
 * how often it was asked.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/httpclient/testing/fake_server.h"
#include "pkg/textgen/adapters/gemini_text_provider.h"
#include "pkg/textgen/adapters/laozhang_text_provider.h"
#include "pkg/textgen/manager.h"

namespace korvane::textgen {
namespace {

using namespace std::chrono_literals;
using httpclient::testing::FakeServer;
using httpclient::testing::RecordedRequest;
using httpclient::testing::Responder;
using json = nlohmann::json;

const std::string kChatPath = "/v1/chat/completions";
// Contains the default Gemini model, so it matches only requests that name no other model.
const std::string kGeminiPath = "/v1beta/models/gemini-3-flash-preview:generateContent";

// The base URL includes "/v1", which together with the client's own suffix gives kChatPath. The
// backoffs of 1 ms keep any retries short.
std::shared_ptr<LaoZhangTextProvider> Relay(const FakeServer& server) {
  auto client = laozhang::Client::New({.api_key = "sk", .base_url = server.url() + "/v1", .timeout = 5s,
                                       .logger = logging::Logger(), .retry_backoff = {1ms, 1ms}});
  return std::make_shared<LaoZhangTextProvider>(*client, "gemini-3-flash-preview");
}

// Leaves the model out, so these providers use kDefaultGeminiTextModel. A failed construction is
// reported with its message before the result is dereferenced.
std::shared_ptr<GeminiTextProvider> Google(const FakeServer& server) {
  auto provider = GeminiTextProvider::New(Context(), {.api_key = "g", .base_url = server.url()});
  EXPECT_TRUE(provider) << provider.error().message();
  return *provider;
}

// The order of the list is the order of preference under "fallback". The result is dereferenced
// unchecked, so callers must pass at least one provider.
std::shared_ptr<Manager> NewManager(std::vector<std::shared_ptr<TextGenerator>> providers) {
  return *Manager::New({.providers = std::move(providers), .strategy = "fallback", .logger = logging::Logger()});
}

// Builds one candidate with a part for each text, so tests can check that parts are joined. The
// token counts are fixed at 4 + 6 = 10.
std::string GeminiAnswer(std::vector<std::string> texts) {
  json parts = json::array();
  for (auto& t : texts) parts.push_back({{"text", t}});
  return json{{"candidates", {{{"content", {{"role", "model"}, {"parts", parts}}}}}},
              {"usageMetadata", {{"promptTokenCount", 4}, {"candidatesTokenCount", 6}, {"totalTokenCount", 10}}}}
      .dump();
}

std::string ChatAnswer(std::string content) {
  return json{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}},
              {"usage", {{"prompt_tokens", 1}, {"completion_tokens", 2}, {"total_tokens", 3}}}}
      .dump();
}

// One server-sent event: a "data: " line closed by a blank line, carrying the text as a delta.
std::string Event(std::string text) {
  return "data: " + json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump() + "\n\n";
}

TEST(TextClassifyTest, EachProviderHasItsOwnRows) {
  struct Case {
    std::string text;
    Error gemini;    // empty: unchanged
    Error laozhang;  // empty: unchanged
  };
  // The rows cover the differences between the tables: "429" is a quota error for Gemini but a
  // rate limit for LaoZhang, and "content" counts only for LaoZhang. The last two rows must match
  // nothing: "generateContent" holds both "rate" and "content", and "unlimited" holds "limit", but
  // each follows a letter.
  std::vector<Case> cases = {
      {"HTTP 429", ErrQuotaExceeded, ErrRateLimited},
      {"Quota exhausted", ErrQuotaExceeded, ErrQuotaExceeded},
      {"rate limit reached", ErrRateLimited, ErrRateLimited},
      {"content policy violation", Error(), ErrContentBlocked},
      {"SAFETY filter", ErrContentBlocked, ErrContentBlocked},
      {"context deadline exceeded", ErrTimeout, ErrTimeout},
      {"POST http://h/v1beta/models/m:generateContent: Couldn't connect to server", Error(), Error()},
      {"unlimited plan misconfigured", Error(), Error()},
  };
  for (const Case& c : cases) {
    Error provider = errors::New(c.text);
    // Runs both classifiers on the same error, pairing each result with its expected kind.
    for (auto [got, want] : {std::pair{ClassifyGeminiError(provider), c.gemini},
                             std::pair{ClassifyLaoZhangError(provider), c.laozhang}}) {
      if (want) {
        EXPECT_TRUE(errors::Is(got, want)) << c.text << " -> " << got.message();
        EXPECT_EQ(got.message(), want.message() + ": " + c.text);
        EXPECT_FALSE(errors::Is(got, provider)) << "the provider's error survives only as text";
      } else {
        // With no matching row the error must come back unchanged, not wrapped.
        EXPECT_EQ(got, provider) << c.text;
      }
    }
  }
}

TEST(TextManagerTest, RequestsNeedAPromptOrMessages) {
  FakeServer server;
  auto manager = NewManager({Relay(server)});
  // Instructions alone are not a question: the system prompt does not count as a prompt or
  // messages.
  auto res = manager->GenerateText(Context(), {.system_prompt = "only instructions"});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), "textgen: invalid request: prompt or messages required");
  EXPECT_TRUE(errors::Is(manager->GenerateStream(Context(), {}, [](const StreamChunk&) {}), ErrInvalidRequest));
  // Both calls must be refused before anything reaches a provider.
  EXPECT_EQ(server.request_count(), 0u);

  auto empty = Manager::New({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "textgen: invalid configuration: at least one provider required");
  // A provider is given here so that the check for an empty list passes and the strategy is what
  // fails.
  EXPECT_EQ(Manager::New({.providers = {Relay(server)}, .strategy = "any"}).error().message(),
            "textgen: invalid configuration: unknown strategy any");
}

TEST(TextManagerTest, StreamsFromTheRelayOnlyAndNeverFallsBack) {
  FakeServer relay;
  FakeServer google;
  // Gemini has a good answer ready, so a wrongful fallback would succeed and show up in the
  // request count at the end.
  google.Script(kGeminiPath, {{.body = GeminiAnswer({"never"})}});
  relay.Handle(kChatPath, [](const RecordedRequest& r, Responder& w) {
    // The prompt is part of the request body, so a prompt of "fail" selects the failing reply.
    if (r.body.find("fail") != std::string::npos) return w.Send(503, "down");
    w.Start(200);
    // Both events and the end marker arrive in one write, so the client has to split them itself.
    w.Write(Event("Hi ") + Event("there") + "data: [DONE]\n\n");
  });
  auto manager = NewManager({Relay(relay), Google(google)});

  std::vector<StreamChunk> chunks;
  Error ok = manager->GenerateStream(Context(), {.prompt = "hello"}, [&](const StreamChunk& c) { chunks.push_back(c); });
  ASSERT_TRUE(ok.ok()) << ok.message();
  // Two text pieces and a closing one produced by the end marker.
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].text + chunks[1].text, "Hi there");
  EXPECT_EQ(chunks[0].provider, "");
  EXPECT_TRUE(chunks[2].done);
  EXPECT_EQ(chunks[2].provider, "laozhang");

  Error failed = manager->GenerateStream(Context(), {.prompt = "fail"}, [](const StreamChunk&) {});
  // The client's message arrives without a textgen prefix, because streams do not classify errors.
  EXPECT_EQ(failed.message(), "laozhang api error (status 503): down");
  EXPECT_EQ(google.request_count(), 0u);
}

TEST(TextManagerTest, WithoutAStreamerTheWholeAnswerIsOneChunk) {
  FakeServer google;
  // The empty middle part must neither end the joining nor add anything to the text.
  google.Script(kGeminiPath, {{.body = GeminiAnswer({"Hello ", "", "world"})}});
  auto manager = NewManager({Google(google)});
  std::vector<StreamChunk> chunks;
  ASSERT_TRUE(manager->GenerateStream(Context(), {.prompt = "p"}, [&](const StreamChunk& c) { chunks.push_back(c); }).ok());
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].text, "Hello world");
  EXPECT_TRUE(chunks[0].done);
  EXPECT_EQ(chunks[0].provider, "gemini");
}

TEST(TextManagerTest, RoutedAnswersFallBackAndCoolDownOnQuota) {
  FakeServer relay;
  FakeServer google;
  // Replies are used up in order across both managers below: the relay's 400 and Gemini's answer
  // serve the first call, Gemini's 429 and the relay's answer the second.
  relay.Script(kChatPath, {{.status = 400, .body = R"({"error":{"message":"bad request"}})"},
                           {.body = ChatAnswer("from relay")}});
  google.Script(kGeminiPath, {{.body = GeminiAnswer({"from gemini"})},
                              {.status = 429, .body = R"({"error":{"code":429,"status":"RESOURCE_EXHAUSTED"}})"}});
  auto production = *Manager::New(ProductionConfig({.laozhang = Relay(relay), .gemini = Google(google)},
                                                   {WithLogger(logging::Logger())}));
  // The relay stands first in the production order and fails, so the answer and the usage must
  // come from Gemini.
  auto first = production->GenerateText(Context(), {.prompt = "p"});
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->text, "from gemini");
  EXPECT_EQ(first->provider, "gemini");
  ASSERT_TRUE(first->usage);
  EXPECT_EQ(first->usage->total_tokens, 10);

  // Gemini first this time: its quota failure cools it down for the hour.
  auto gemini_first = NewManager({Google(google), Relay(relay)});
  // This manager has its own breaker, so nothing the first one recorded affects the order here.
  auto second = gemini_first->GenerateText(Context(), {.prompt = "p"});
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->provider, "laozhang");
  // Slightly under an hour, since some time has passed between the failure and this check.
  EXPECT_GT(gemini_first->cooldowns().CooldownRemaining("gemini"), 59min);
}

TEST(TextProvidersTest, RequestsCarryOnlyWhatIsSet) {
  FakeServer relay;
  FakeServer google;
  relay.Script(kChatPath, {{.body = ChatAnswer("ok")}});
  google.Script(kGeminiPath, {{.body = GeminiAnswer({"ok"})}});
  // Gemini takes the model from the URL, so another model needs its own scripted path; the relay
  // reads it from the body.
  google.Script("/v1beta/models/other-model:generateContent", {{.body = GeminiAnswer({"ok"})}});
  auto lz = Relay(relay);
  auto gm = Google(google);
  TextRequest plain{.prompt = "p"};
  TextRequest chat{.model = "other-model",
                   .max_tokens = 300,
                   .temperature = 0.7,
                   .system_prompt = "be brief",
                   .messages = {{"user", "hi"}, {"assistant", "hello"}}};
  // Plain goes first, so index 0 of the recorded requests is the plain one and index 1 the chat on
  // both servers.
  for (const TextRequest& r : {plain, chat}) {
    ASSERT_TRUE(lz->GenerateText(Context(), r));
    ASSERT_TRUE(gm->GenerateText(Context(), r));
  }
  auto relay_sent = relay.requests();
  auto google_sent = google.requests();
  // Whole bodies are compared, so an unset temperature or token limit sent as zero would fail the
  // test.
  EXPECT_EQ(json::parse(relay_sent[0].body),
            json::parse(R"({"model":"gemini-3-flash-preview","messages":[{"role":"user","content":"p"}]})"));
  EXPECT_EQ(json::parse(google_sent[0].body), json::parse(R"({"contents":[{"role":"user","parts":[{"text":"p"}]}]})"));
  EXPECT_EQ(json::parse(relay_sent[1].body), json::parse(R"({"model":"other-model","temperature":0.7,"max_tokens":300,
      "messages":[{"role":"system","content":"be brief"},{"role":"user","content":"hi"},
                  {"role":"assistant","content":"hello"}]})"));
  json sent = json::parse(google_sent[1].body);
  // Shows both translations for Gemini: the system prompt as a prefixed user turn, and "assistant"
  // as "model".
  EXPECT_EQ(sent["contents"], json::parse(R"([{"role":"user","parts":[{"text":"System: be brief"}]},
      {"role":"user","parts":[{"text":"hi"}]},{"role":"model","parts":[{"text":"hello"}]}])"));
  EXPECT_EQ(sent["generationConfig"]["maxOutputTokens"], 300);
  // The temperature keeps its own precision on the wire.
  EXPECT_EQ(sent["generationConfig"]["temperature"].get<double>(), 0.7) << google_sent[1].body;
  EXPECT_EQ(google_sent[1].path, "/v1beta/models/other-model:generateContent");
}

TEST(TextProvidersTest, EmptyAnswersAreErrors) {
  FakeServer relay;
  FakeServer google;
  // The first reply has no choices, the second a choice with empty text; the two calls below
  // consume them in that order and expect different messages.
  relay.Script(kChatPath, {{.body = R"({"choices":[]})"}, {.body = ChatAnswer("")}});
  google.Script(kGeminiPath, {{.body = R"({"candidates":[]})"}});
  auto lz = Relay(relay);
  EXPECT_EQ(lz->GenerateText(Context(), {.prompt = "p"}).error().message(), "empty response from LaoZhang");
  EXPECT_EQ(lz->GenerateText(Context(), {.prompt = "p"}).error().message(), "empty content in LaoZhang response");
  EXPECT_EQ(Google(google)->GenerateText(Context(), {.prompt = "p"}).error().message(), "empty response from Gemini");

  // With neither key nor client, construction must fail.
  auto no_key = GeminiTextProvider::New(Context(), {});
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error().message(), "textgen: invalid configuration: APIKey or Client required");
}

TEST(TextProvidersTest, GeminiHealthReadsTheModel) {
  FakeServer google;
  // The health path has no ":generateContent" suffix, since only the model's metadata is read.
  google.Script("/v1beta/models/gemini-3-flash-preview", {{.body = R"({"name":"models/gemini-3-flash-preview"})"},
                                                          {.status = 404, .body = "{}"}});
  auto gm = Google(google);
  EXPECT_TRUE(gm->Health(Context()).ok());
  // Compares just the beginning, so the test does not depend on how the client renders the rest of
  // the error.
  EXPECT_TRUE(gm->Health(Context()).message().starts_with("gemini health check: gemini api error (status 404"));
}

}  // namespace
}  // namespace korvane::textgen

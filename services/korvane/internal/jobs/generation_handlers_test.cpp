/*
 * Runs the image, video, text and chat handlers against fake providers, a recording publisher and
 * an in-memory log, then checks the events, stored objects, log records and returned error. The
 * fixture owns the fakes; a test sets what they answer, builds a handler through Deps and calls it
 * directly, with no queue involved. Deps copies the current publisher and logger, so a test that
 * replaces either must do so before building the handler. An Error tests true when it holds a
 * failure, so ASSERT_FALSE on a handler call means the job succeeded.
 */
#include "services/korvane/internal/jobs/generation_handlers.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/http/testing/recorder.h"
#include "pkg/httpclient/base64.h"
#include "pkg/httpclient/testing/fake_server.h"
#include "pkg/logging/sinks.h"
#include "pkg/mediagen/testing/fake_provider.h"
#include "pkg/queue/job_run.h"
#include "pkg/realtime/testing/recording_publisher.h"
#include "pkg/storage/memory_store.h"
#include "pkg/storage/testing/flaky_store.h"
#include "services/korvane/internal/jobs/generation_errors.h"

namespace korvane::jobs {
namespace {

using nlohmann::json;
using realtime::SSEEvent;

// Base URL given to the memory store; expected entries are this, a slash and the object path.
constexpr std::string_view kStoreBase = "http://store.test/storage";

using realtime::testing::RecordingPublisher;
using mediagen::testing::FakeProvider;
using storage::testing::FlakyStore;

// A streaming text provider that sends the given pieces, then fails when told.
class FakeText final : public textgen::TextStreamer {
 public:
  std::string_view Name() const override { return "fake-text"; }
  Error Health(const Context&) const override { return Error(); }
  Result<textgen::TextResponse> GenerateText(const Context&, const textgen::TextRequest&) const override {
    // A handler that asked for the whole text instead of streaming would get this error and fail
    // its test.
    return Fail(errors::New("not used"));
  }
  Error GenerateStream(const Context&, const textgen::TextRequest& r, const textgen::ChunkFunc& on_chunk) const override {
    // Kept before any chunk goes out, so a test can inspect the request even when the stream
    // fails. The member is mutable because the interface method is const.
    request = r;
    for (size_t i = 0; i < pieces.size(); ++i) {
      // Only the last piece of a successful stream is marked done and names the provider. With
      // "Hello" and ", world", i = 1 gives 1 + 1 == 2, so the second is done; with `fail` set, no
      // piece is.
      bool last = i + 1 == pieces.size() && !fail;
      on_chunk({.text = pieces[i], .done = last, .provider = last ? "fake-text" : ""});
    }
    // An empty Error is success, so the default FakeText completes normally.
    return fail;
  }

  std::vector<std::string> pieces;
  Error fail;
  mutable textgen::TextRequest request;
};

class HandlersTest : public ::testing::Test {
 protected:
  std::shared_ptr<const mediagen::Manager> MediaManager() {
    // One fake serves as both image and video provider, so setting media->fail breaks both kinds.
    // The manager gets a logger of its own and not the fixture's, which keeps the sink to what the
    // handlers are given to log with.
    auto manager = mediagen::Manager::New(
        {.image_providers = {media}, .video_providers = {media}, .strategy = "fallback", .logger = logging::Logger()});
    EXPECT_TRUE(manager);
    return *manager;
  }
  std::shared_ptr<const textgen::Manager> TextManager() {
    auto manager = textgen::Manager::New({.providers = {text}, .strategy = "fallback", .logger = logging::Logger()});
    EXPECT_TRUE(manager);
    return *manager;
  }
  queue::Job Job(json payload) {
    // The fixed id "j1" is what appears as jobId in events and in stored names such as "j1_0.png".
    return queue::Job{.id = "j1", .type = "t", .payload = std::move(payload)};
  }
  // The handlers' dependencies over the fakes, with `store` (may be null).
  Dependencies Deps(std::shared_ptr<storage::Store> store = nullptr) {
    // The members not named here stay null. That includes download_guard, so the video handler
    // downloads unguarded and can reach the local fake server.
    return {.store = std::move(store), .publisher = publisher, .logger = logger, .media = MediaManager(),
            .text = TextManager()};
  }
  // The stored object's content type and bytes, read through the store's own GET route.
  static std::pair<std::string, std::string> Stored(storage::MemoryStore& memory, const std::string& path) {
    http::Request r = http::testing::NewRequest("GET", "/storage/" + path);
    http::testing::ResponseRecorder rec;
    memory.ServeHTTP(rec, r);
    // A missing object reads as two empty strings, which is how the tests check that nothing was
    // stored.
    if (rec.Code() != 200) return {"", ""};
    return {std::string(rec.Header().Get("Content-Type")), rec.Body()};
  }

  std::shared_ptr<RecordingPublisher> publisher = std::make_shared<RecordingPublisher>();
  std::shared_ptr<FakeProvider> media = std::make_shared<FakeProvider>();
  std::shared_ptr<FakeText> text = std::make_shared<FakeText>();
  // Whether a log record so far holds `text`.
  bool Logged(std::string_view text) const { return sink->Text().find(text) != std::string::npos; }

  // Must be declared before `logger`, whose initializer uses it: members are initialized in
  // declaration order.
  std::shared_ptr<logging::MemorySink> sink = std::make_shared<logging::MemorySink>();
  logging::Logger logger = logging::New({.level = logging::Level::Debug, .output = sink});
};


TEST_F(HandlersTest, ImageJobReportsStoresAndCompletes) {
  // One image has bytes only and the other a URL only, so the two take different paths through
  // storing. The JPEG type on the first shows that the stored object is labelled image/png
  // regardless. The seed belongs to the response, so both entries are expected to carry 42.
  media->images = {.images = {{.data = "png-0", .mime_type = "image/jpeg"},
                              {.data = "", .url = "https://cdn.example/1.png"}},
                   .provider = "fake",
                   .seed = 42};
  auto store = std::make_shared<storage::MemoryStore>(storage::MemoryStoreOptions{.base_url = std::string(kStoreBase)});
  queue::Handler handler = ImageHandler(Deps(store));

  // A count that went through JSON text arrives as a floating-point number.
  json payload = json::parse(R"({"userID":"u1","prompt":"a red fox","count":3.0,"aspectRatio":"16:9"})");
  ASSERT_FALSE(handler(Context(), Job(payload)));

  EXPECT_EQ(media->image_request().prompt, "a red fox");
  // The 3.0 in the payload has to arrive as the integer 3.
  EXPECT_EQ(media->image_request().count, 3);
  EXPECT_EQ(media->image_request().aspect_ratio, "16:9");
  EXPECT_EQ(media->image_request().model, "");

  auto sent = publisher->sent();
  ASSERT_EQ(publisher->Types(), (std::vector<std::string>{"generation_started", "generation_progress", "generation_complete"}));
  for (const auto& s : sent) {
    EXPECT_EQ(s.channel, "user:u1");
    EXPECT_EQ(s.event["jobId"], "j1");
  }
  EXPECT_EQ(sent[0].event["message"], "Starting image generation...");
  // The start event leaves the progress key out altogether; it does not send 0.
  EXPECT_FALSE(sent[0].event.contains("progress"));
  EXPECT_EQ(sent[1].event["progress"], 30);
  EXPECT_EQ(sent[1].event["message"], "Generating image...");
  json complete = sent[2].event;
  EXPECT_EQ(complete["progress"], 100);
  EXPECT_EQ(complete["message"], "Complete");
  json result = complete["result"];
  EXPECT_EQ(result["provider"], "fake");
  // The time varies from run to run, so only its type is checked.
  EXPECT_TRUE(result["latencyMs"].is_number_integer());
  ASSERT_EQ(result["images"].size(), 2u);
  EXPECT_EQ(result["images"][0], (json{{"data", std::string(kStoreBase) + "/media/u1/images/j1_0.png"}, {"isUrl", true}, {"seed", 42}}));
  // An image that came without bytes keeps the provider's URL, although a store is present.
  EXPECT_EQ(result["images"][1], (json{{"data", "https://cdn.example/1.png"}, {"isUrl", true}, {"seed", 42}}));

  EXPECT_EQ(Stored(*store, "media/u1/images/j1_0.png"), std::make_pair(std::string("image/png"), std::string("png-0")));
  EXPECT_EQ(Stored(*store, "media/u1/images/j1_0.caption").second, "a red fox");
  EXPECT_EQ(Stored(*store, "media/u1/images/j1_1.png").second, "") << "an image without bytes is not stored";
  EXPECT_TRUE(Logged("image generation complete"));
}

TEST_F(HandlersTest, ImageEntriesFallBackWhenStoringFails) {
  struct Case {
    const char* name;
    std::set<std::string> failing;  // upload paths that fail; none: no store at all
    bool with_store;
    mediagen::Image image;
    json want;
    const char* logged;  // a warning expected in the log, or ""
  };
  // The expected inline form when neither the store nor the provider yields a URL.
  const std::string b64 = httpclient::Base64Encode("raw-bytes");
  // The order of preference is the stored URL, then the provider's URL, then inline Base64 with
  // isUrl false. In the second case the ".png" upload fails and the provider's URL is used; in the
  // third there is no such URL, so the bytes go inline. A failed caption leaves the stored URL in
  // place.
  const Case cases[] = {
      {"no store, bytes only", {}, false, {.data = "raw-bytes"}, {{"data", b64}, {"isUrl", false}}, ""},
      {"upload fails, provider URL", {".png"}, true, {.data = "raw-bytes", .url = "https://p/x.png"},
       {{"data", "https://p/x.png"}, {"isUrl", true}}, "failed to persist image to storage"},
      {"upload fails, bytes only", {".png"}, true, {.data = "raw-bytes"}, {{"data", b64}, {"isUrl", false}},
       "failed to persist image to storage"},
      {"caption fails, image stored", {".caption"}, true, {.data = "raw-bytes"},
       {{"data", std::string(kStoreBase) + "/media/u1/images/j1_0.png"}, {"isUrl", true}},
       "failed to persist image caption"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new publisher, sink and logger, so a warning or event from an earlier case
    // cannot satisfy this one. They are replaced before Deps copies them.
    publisher = std::make_shared<RecordingPublisher>();
    sink = std::make_shared<logging::MemorySink>();
    logger = logging::New({.level = logging::Level::Debug, .output = sink});
    media->images = {.images = {c.image}, .provider = "fake"};
    std::shared_ptr<storage::Store> store;
    if (c.with_store) store = std::make_shared<FlakyStore>(c.failing);
    ASSERT_FALSE(ImageHandler(Deps(store))(Context(), Job({{"userID", "u1"}, {"prompt", "p"}})));
    EXPECT_EQ(publisher->Last("generation_complete")["result"]["images"][0], c.want);
    // An empty string means the case expects no particular warning; its absence is not checked.
    if (*c.logged != '\0') {
      EXPECT_TRUE(Logged(c.logged));
    }
  }
}

TEST_F(HandlersTest, GenerationFailureIsReportedAndFailsTheJob) {
  // Covers the image and the video case, as both go through the same fake provider.
  media->fail = errors::New("quota exhausted");
  text->fail = errors::New("stream broke");
  // One chunk goes out before the stream breaks, so the text case fails after partial output.
  text->pieces = {"partial "};
  struct Case {
    const char* name;
    queue::Handler handler;
    const char* prefix;
    const char* logged;
  };
  const Case cases[] = {
      {"image", ImageHandler(Deps()), "Image generation failed: ", "image generation failed"},
      {"video", VideoHandler(Deps()), "Video generation failed: ", "video generation failed"},
      {"text", TextHandler(Deps()), "Text generation failed: ", "text generation failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This context carries no JobRun, and the failure still counts as final and is reported.
    Error err = c.handler(Context(), Job({{"userID", "u1"}, {"prompt", "p"}}));
    ASSERT_TRUE(err);
    json failed = publisher->Last("generation_failed");
    EXPECT_EQ(failed["jobId"], "j1");
    // Ties the event to the returned error; the next check makes sure the provider's own cause is
    // still part of that text.
    EXPECT_EQ(failed["error"], c.prefix + err.message());
    EXPECT_TRUE(failed["error"].get<std::string>().find(std::string(c.name) == "text" ? "stream broke" : "quota exhausted") !=
                std::string::npos);
    // The publisher is shared by all three cases, so this also rules out a completion from an
    // earlier one.
    EXPECT_TRUE(publisher->Last("generation_complete").is_null());
    EXPECT_TRUE(Logged(c.logged));
  }
}

TEST_F(HandlersTest, JobsWithoutAUserFailAtOnceAndSendNothing) {
  const queue::Handler handlers[] = {
      ImageHandler(Deps()),
      VideoHandler(Deps()),
      TextHandler(Deps()),
  };
  for (const queue::Handler& handler : handlers) {
    // The user id is a number here, and a value that is not a string has to count as missing.
    Error err = handler(Context(), Job({{"userID", 7}, {"prompt", "p"}}));
    EXPECT_TRUE(errors::Is(err, ErrMissingUserID));
    EXPECT_EQ(err.message(), "missing userID in job payload");
  }
  // Not even "generation_started" may go out, so the user check has to come before the first
  // event.
  EXPECT_TRUE(publisher->sent().empty());
}

TEST_F(HandlersTest, VideoJobStoresDownloadsAndFallsBackToTheProviderURL) {
  // A local server stands for the provider's download host; it knows one path, and another gets a
  // 404.
  httpclient::testing::FakeServer provider;
  provider.Handle("/v.mp4", [](const auto&, auto& w) { w.Send(200, "downloaded-mp4"); });
  const std::string good = provider.url() + "/v.mp4";
  const std::string gone = provider.url() + "/gone.mp4";  // answers 404
  // Four sources in turn: own bytes, a URL that downloads, a URL that answers 404, and nothing at
  // all. The expected entries are the stored j1_0.mp4, the stored j1_1.mp4, the provider's URL
  // unchanged, and an empty string.
  media->videos = {.videos = {{.data = "own-bytes"}, {.url = good}, {.url = gone}, {}}, .provider = "fake"};
  auto store = std::make_shared<storage::MemoryStore>(storage::MemoryStoreOptions{.base_url = std::string(kStoreBase)});

  ASSERT_FALSE(VideoHandler(Deps(store))(
      Context(), Job({{"userID", "u1"}, {"prompt", "waves"}, {"aspectRatio", "9:16"}, {"duration", "8s"}})));
  EXPECT_EQ(media->video_request().prompt, "waves");
  EXPECT_EQ(media->video_request().aspect_ratio, "9:16");
  EXPECT_EQ(media->video_request().duration, "");

  ASSERT_EQ(publisher->Types(), (std::vector<std::string>{"generation_started", "generation_progress", "generation_complete"}));
  json progress = publisher->Last("generation_progress");
  EXPECT_EQ(progress["progress"], 10);
  EXPECT_EQ(progress["message"], "Initializing video generation (this takes 2-5 minutes)...");
  EXPECT_EQ(publisher->Last("generation_started")["message"], "Starting video generation...");
  json result = publisher->Last("generation_complete")["result"];
  EXPECT_EQ(result["provider"], "fake");
  // Lists of key and value pairs become a JSON object, while the lists of such objects compared
  // below become arrays.
  auto entry = [](std::string url) { return json{{"data", url}, {"isUrl", true}, {"mimeType", "video/mp4"}}; };
  EXPECT_EQ(result["videos"], (json{entry(std::string(kStoreBase) + "/media/u1/videos/j1_0.mp4"),
                                    entry(std::string(kStoreBase) + "/media/u1/videos/j1_1.mp4"), entry(gone), entry("")}));

  EXPECT_EQ(Stored(*store, "media/u1/videos/j1_0.mp4"), std::make_pair(std::string("video/mp4"), std::string("own-bytes")));
  EXPECT_EQ(Stored(*store, "media/u1/videos/j1_1.mp4").second, "downloaded-mp4");
  EXPECT_EQ(Stored(*store, "media/u1/videos/j1_1.caption").second, "waves");
  // The provider's URL still gets its caption; no URL at all gets none.
  EXPECT_EQ(Stored(*store, "media/u1/videos/j1_2.caption").second, "waves");
  // Checks the content type, which is empty only when the object could not be read.
  EXPECT_EQ(Stored(*store, "media/u1/videos/j1_3.caption").first, "");
  EXPECT_TRUE(Logged("failed to download video from provider"));

  // Without a store the entries are the provider's URLs as they came.
  publisher = std::make_shared<RecordingPublisher>();
  ASSERT_FALSE(VideoHandler(Deps())(Context(), Job({{"userID", "u1"}, {"prompt", "waves"}})));
  // The first video had bytes but no URL, and video bytes are not sent inline, so its entry is
  // empty.
  EXPECT_EQ(publisher->Last("generation_complete")["result"]["videos"], (json{entry(""), entry(good), entry(gone), entry("")}));
  // Still one request after both runs: without a store the handler does not download.
  EXPECT_EQ(provider.request_count("/v.mp4"), 1u);
}

TEST_F(HandlersTest, TextJobStreamsChunksToTheUser) {
  text->pieces = {"Hello", ", world"};
  // The run travels in the context and receives the job's result, which the test takes out at the
  // end. True marks the last attempt, as against the false used for a run that will be retried.
  auto run = std::make_shared<queue::JobRun>(true);
  ASSERT_FALSE(TextHandler(Deps())(
      queue::WithJobRun(Context(), run),
      Job({{"userID", "u1"}, {"prompt", "greet"}, {"systemPrompt", "be brief"}, {"maxTokens", 64.9}})));
  EXPECT_EQ(text->request.prompt, "greet");
  EXPECT_EQ(text->request.system_prompt, "be brief");
  // The fraction is cut off, not rounded: 64.9 becomes 64.
  EXPECT_EQ(text->request.max_tokens, 64);
  EXPECT_DOUBLE_EQ(text->request.temperature, 0.7);

  auto sent = publisher->sent();
  ASSERT_EQ(publisher->Types(),
            (std::vector<std::string>{"generation_started", "ai_chat_chunk", "ai_chat_chunk", "generation_complete"}));
  EXPECT_EQ(sent[0].event["message"], "Starting text generation...");
  EXPECT_EQ(sent[1].channel, "user:u1");
  // An unfinished chunk has no provider key, since the fake leaves the name empty until the last
  // piece.
  EXPECT_EQ(sent[1].event["result"], (json{{"streamId", "j1"}, {"text", "Hello"}, {"done", false}}));
  EXPECT_EQ(sent[2].event["result"], (json{{"streamId", "j1"}, {"text", ", world"}, {"done", true}, {"provider", "fake-text"}}));
  EXPECT_EQ(sent[3].event["progress"], 100);
  // The whole text, for a client that missed chunks; also the job's result.
  const json whole = {{"text", "Hello, world"}, {"provider", "fake-text"}};
  EXPECT_EQ(sent[3].event["result"], whole);
  std::optional<nlohmann::ordered_json> recorded = run->TakeResult();
  ASSERT_TRUE(recorded);
  // Converted from ordered_json to json, so the comparison ignores the order of the keys.
  EXPECT_EQ(json(*recorded), whole);
}

TEST_F(HandlersTest, OnlyAFailureThatEndsTheJobIsReported) {
  media->fail = errors::New("quota exhausted");
  text->fail = errors::New("stream broke");
  // Cancelled before any handler runs; both providers are set to fail as well, so each run ends in
  // an error.
  auto [cancelled, cancel] = WithCancel(Context());
  cancel();
  struct Case {
    const char* name;
    Context ctx;
    const char* logged;
  };
  const Case cases[] = {
      // Attempts are left: the job runs again after its back-off.
      {"retried", queue::WithJobRun(Context(), std::make_shared<queue::JobRun>(false)), "failed, will retry"},
      // Released at shutdown or lost to another worker.
      {"abandoned", queue::WithJobRun(cancelled, std::make_shared<queue::JobRun>(true)), "run abandoned"},
      {"no longer held", queue::WithJobRun(Context(), std::make_shared<queue::JobRun>(true, [] { return false; })),
       "run abandoned"},
  };
  for (const Case& c : cases) {
    for (const auto& [kind, handler] : std::vector<std::pair<std::string, queue::Handler>>{
             {"image", ImageHandler(Deps())},
             {"video", VideoHandler(Deps())},
             {"text", TextHandler(Deps())}}) {
      SCOPED_TRACE(std::string(c.name) + " " + kind);
      // The sink serves all nine combinations of case and handler, so it is emptied before each
      // run to keep log checks apart.
      sink->Clear();
      // The handler must return the error although it reports nothing, or the queue would take the
      // attempt for a success.
      EXPECT_TRUE(handler(c.ctx, Job({{"userID", "u1"}, {"prompt", "p"}})));
      // The publisher is not replaced between runs, so a failure event from an earlier combination
      // would show up here too.
      EXPECT_TRUE(publisher->Last("generation_failed").is_null());
      EXPECT_TRUE(Logged(c.logged));
      // Searches the raw JSON log text for the level field, which catches an error record whatever
      // its message.
      EXPECT_FALSE(Logged("\"level\":\"ERROR\"")) << "no error log";
    }
  }
}

TEST_F(HandlersTest, ChatAnswerStreamsToTheChannelOnly) {
  text->pieces = {"Hi ", "there"};
  queue::Handler handler = ChatResponseHandler(Deps());
  // The payload names no channel, so both chunks are expected on the general one, not on the
  // user's own.
  ASSERT_FALSE(handler(Context(), Job({{"content", "hello bot"}, {"userID", "u1"}})));
  EXPECT_EQ(text->request.prompt, "hello bot");
  EXPECT_EQ(text->request.max_tokens, 300);
  EXPECT_EQ(text->request.system_prompt,
            "You are a helpful AI assistant in a chat room. Keep responses concise, friendly, and under 200 words.");
  auto sent = publisher->sent();
  // Just the two chunks: a chat answer has no start, progress or completion event.
  ASSERT_EQ(publisher->Types(), (std::vector<std::string>{"ai_chat_chunk", "ai_chat_chunk"}));
  for (const auto& s : sent) EXPECT_EQ(s.channel, "channel:general");
  EXPECT_EQ(sent[1].event["result"]["done"], true);

  // Lost chunks do not fail the answer; a failed stream does, without an event of its own.
  publisher = std::make_shared<RecordingPublisher>();
  // The recording publisher keeps an event even when told to fail the send, which is why sent()
  // can still be read below.
  publisher->FailWith(errors::New("hub gone"));
  ASSERT_FALSE(ChatResponseHandler(Deps())(Context(), Job({{"content", "x"}, {"channel", "channel:lab"}})));
  EXPECT_EQ(publisher->sent()[0].channel, "channel:lab");
  text->fail = errors::New("model down");
  publisher = std::make_shared<RecordingPublisher>();
  // The fake still holds two pieces and sends both before failing, hence two chunks and no failure
  // event. The failure shows only in the returned error and the log.
  EXPECT_TRUE(ChatResponseHandler(Deps())(Context(), Job({{"content", "x"}})));
  EXPECT_EQ(publisher->Types(), (std::vector<std::string>{"ai_chat_chunk", "ai_chat_chunk"}));
  EXPECT_TRUE(Logged("AI chat response failed"));
}

TEST_F(HandlersTest, AFailedSendIsLoggedAndTheJobGoesOn) {
  publisher->FailWith(errors::New("no route"));
  media->images = {.images = {{.data = "png"}}, .provider = "fake"};
  // Succeeds although the send of each event fails.
  ASSERT_FALSE(ImageHandler(Deps())(Context(), Job({{"userID", "u1"}, {"prompt", "p"}})));
  // Start, progress and completion were all attempted, so one failed send does not stop the later
  // ones.
  EXPECT_EQ(publisher->sent().size(), 3u);
  EXPECT_TRUE(Logged("failed to send SSE event"));
  // The warning has to name the event's type and job, which SendUserEvent copies before giving the
  // event away.
  EXPECT_TRUE(Logged("\"type\":\"generation_complete\""));
  EXPECT_TRUE(Logged("\"job_id\":\"j1\""));
}

}  // namespace
}  // namespace korvane::jobs

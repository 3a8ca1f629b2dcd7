// The anchor and shot job handlers against a fake provider, a memory store
// (or one whose uploads fail), a recording updater and, for the anchor
// download, a local HTTP server.
#include "services/korvane/internal/jobs/album_handlers.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/album/errors.h"
#include "pkg/httpclient/outbound_guard.h"
#include "pkg/httpclient/testing/fake_server.h"
#include "pkg/logging/sinks.h"
#include "pkg/mediagen/testing/fake_provider.h"
#include "pkg/realtime/testing/recording_publisher.h"
#include "pkg/storage/testing/flaky_store.h"

namespace korvane::jobs {
namespace {

using album::ShotStatus;
using nlohmann::json;
using mediagen::testing::FakeProvider;
using storage::testing::FlakyStore;
using realtime::testing::RecordingPublisher;

// Start of the URLs the fixture's store hands out. Expected URLs are this plus "/" and the object
// path, so it must agree with the base the fake store uses.
constexpr std::string_view kStoreBase = "http://store.test/storage";

// Records every update; fails them all when told to.
class RecordingUpdater final : public album::AlbumUpdater {
 public:
  // One flat record for both kinds of update. What a kind does not have keeps a neutral value: an
  // anchor call has index -1, status kPending and no error text, so it cannot pass for shot 0.
  struct Call {
    std::string what;  // "anchor" or "shot"
    std::string album_id, user_id;
    int64_t index = -1;
    std::string url;
    ShotStatus status = ShotStatus::kPending;
    std::string error_text;  // the shot's error
    std::string job_id;
  };

  // Copies the views into strings, since the handler's texts may be gone by the time the test
  // looks. The call is recorded before `fail` is returned, so a refused update still counts as one
  // call.
  Error UpdateAnchor(const Context&, std::string_view album_id, std::string_view user_id, std::string_view url,
                     std::string_view job_id) override {
    std::lock_guard lock(mu);
    calls.push_back({"anchor", std::string(album_id), std::string(user_id), -1, std::string(url),
                     ShotStatus::kPending, "", std::string(job_id)});
    return fail;
  }
  Error UpdateShot(const Context&, std::string_view album_id, std::string_view user_id, int64_t index,
                   std::string_view job_id, std::string_view url, ShotStatus status,
                   std::string_view error_text) override {
    std::lock_guard lock(mu);
    calls.push_back({"shot", std::string(album_id), std::string(user_id), index, std::string(url), status,
                     std::string(error_text), std::string(job_id)});
    return fail;
  }

  std::mutex mu;
  std::vector<Call> calls;
  // An empty Error means success. It is returned for each update alike, including one that tries
  // to write a failed shot.
  Error fail;
};

class AlbumHandlersTest : public ::testing::Test {
 protected:
  // Builds a new manager around the shared fake provider, so images and errors set on `media` take
  // effect whenever they are set before the handler runs. The manager adds "primary provider fake
  // failed: " to a provider error, which the expected texts below include.
  std::shared_ptr<const mediagen::Manager> MediaManager() {
    auto manager = mediagen::Manager::New({.image_providers = {media}, .logger = logging::Logger()});
    EXPECT_TRUE(manager);
    return *manager;
  }
  // Reads the fixture's members at the moment of the call. A test that replaces the publisher,
  // store or updater must do so before it calls Anchor() or Shot(), or the handler keeps the old
  // ones. No download guard is set, so anchors on a local server can be fetched.
  Dependencies Deps() {
    return {.store = store, .publisher = publisher, .logger = logger, .media = MediaManager(), .albums = updater};
  }
  queue::Handler Anchor() { return AnchorHandler(Deps()); }
  queue::Handler Shot() { return ShotHandler(Deps()); }
  // The id comes back as the job_id of each recorded update. The type is a dummy: the tests call
  // the handler directly, so nothing is looked up by it.
  static queue::Job Job(json payload) { return queue::Job{.id = "j1", .type = "t", .payload = std::move(payload)}; }
  std::string Stored(const std::string& path) {
    Result<std::vector<storage::MediaObject>> objects = store->inner.List(Context(), path);
    if (!objects || objects->empty()) return "<none>";
    return objects->front().content_type;
  }

  std::shared_ptr<RecordingPublisher> publisher = std::make_shared<RecordingPublisher>();
  std::shared_ptr<FakeProvider> media = std::make_shared<FakeProvider>();
  // The set names the uploads that fail. It is empty by default; with ".png" images fail while
  // captions still go through.
  std::shared_ptr<FlakyStore> store = std::make_shared<FlakyStore>(std::set<std::string>{});
  std::shared_ptr<RecordingUpdater> updater = std::make_shared<RecordingUpdater>();
  // Whether a log record so far holds `text`.
  bool Logged(std::string_view text) const { return sink->Text().find(text) != std::string::npos; }

  // Must stay declared before `logger`: members are initialised in the order of declaration, and
  // the logger's initialiser uses the sink.
  std::shared_ptr<logging::MemorySink> sink = std::make_shared<logging::MemorySink>();
  logging::Logger logger = logging::New({.level = logging::Level::Debug, .output = sink});
};

TEST_F(AlbumHandlersTest, AnchorIsGeneratedStoredRecordedAndAnnounced) {
  // The provider returns two images although one is asked for. The single update and single event
  // checked below show that the extra one is not announced.
  media->images = {.images = {{.data = "png-bytes"}, {.data = "second"}}, .provider = "fake"};
  ASSERT_FALSE(Anchor()(Context(), Job({{"albumId", "alb_1"}, {"userId", "u1"}, {"subjectDesc", "a red fox"}})));

  EXPECT_EQ(media->image_request().prompt, "a red fox");
  EXPECT_EQ(media->image_request().count, 1);
  EXPECT_TRUE(media->image_request().reference_image.empty());

  const std::string url = std::string(kStoreBase) + "/albums/u1/alb_1/anchor.png";
  EXPECT_EQ(Stored("albums/u1/alb_1/anchor.png"), "image/png");
  EXPECT_EQ(Stored("albums/u1/alb_1/anchor.caption"), "text/plain");
  ASSERT_EQ(updater->calls.size(), 1u);
  EXPECT_EQ(updater->calls[0].what, "anchor");
  EXPECT_EQ(updater->calls[0].album_id, "alb_1");
  EXPECT_EQ(updater->calls[0].user_id, "u1");
  EXPECT_EQ(updater->calls[0].url, url);
  EXPECT_EQ(updater->calls[0].job_id, "j1");

  auto sent = publisher->sent();
  ASSERT_EQ(sent.size(), 1u);
  // The channel is built from the payload's userId, so the event reaches the owner of the album.
  EXPECT_EQ(sent[0].channel, "user:u1");
  // Album events carry only a type, a time and a result.
  EXPECT_EQ(sent[0].event["type"], "album_anchor_complete");
  // Compares the whole object, so an extra key in the result fails the test as much as a missing
  // one.
  EXPECT_EQ(sent[0].event["result"], (json{{"albumId", "alb_1"}, {"anchorUrl", url}}));
  EXPECT_FALSE(sent[0].event.contains("jobId"));
  EXPECT_FALSE(sent[0].event.contains("message"));
  EXPECT_TRUE(Logged("anchor generation complete"));
}

TEST_F(AlbumHandlersTest, AnchorFailures) {
  struct Case {
    std::string name;
    mediagen::ImageResponse images;
    Error provider_error;
    std::set<std::string> failing_uploads;
    Error update_error;
    std::string event_error;    // "" : no failure event
    bool updated;               // UpdateAnchor was called
  };
  const Error provider_down = errors::New("provider down");
  const Error gone = errors::New("album not found: alb_1");
  // The texts show who adds what. "provider down" becomes "primary provider fake failed: provider
  // down" in the manager, and the handler puts "Anchor generation failed: " in front. An empty
  // image list has no underlying error and is reported without a prefix.
  const std::vector<Case> cases = {
      {"provider error", {}, provider_down, {}, {}, "Anchor generation failed: primary provider fake failed: provider down", false},
      {"no images", {.provider = "fake"}, {}, {}, {}, "no images returned from provider", false},
      // Bytes that cannot be stored and no provider URL leave nothing to show.
      {"upload fails without provider URL", {.images = {{.data = "png"}}}, {}, {".png"}, {}, "anchor has no URL after generation", false},
      {"update fails", {.images = {{.data = "png"}}}, {}, {}, gone, "Failed to save anchor: album not found: alb_1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New doubles for each case, so that events and calls of the previous one are not counted
    // again. The provider is kept, and both of its settings are overwritten instead.
    publisher = std::make_shared<RecordingPublisher>();
    store = std::make_shared<FlakyStore>(c.failing_uploads);
    updater = std::make_shared<RecordingUpdater>();
    updater->fail = c.update_error;
    media->images = c.images;
    media->fail = c.provider_error;

    Error err = Anchor()(Context(), Job({{"albumId", "alb_1"}, {"userId", "u1"}, {"subjectDesc", "s"}}));
    ASSERT_TRUE(err);
    // The list must match exactly, so a completion event sent before or after the failure would be
    // caught.
    EXPECT_EQ(publisher->Types(), std::vector<std::string>{"album_anchor_failed"});
    EXPECT_EQ(publisher->Last("album_anchor_failed")["result"], (json{{"albumId", "alb_1"}, {"error", c.event_error}}));
    // Only the case with the failing update gets as far as the updater; the other three stop
    // earlier and leave the album's record untouched.
    EXPECT_EQ(updater->calls.size(), c.updated ? 1u : 0u);
  }
}

TEST_F(AlbumHandlersTest, AnchorFallsBackToTheProviderURLWhenStoringFails) {
  // Only the image upload fails, which separates the fallback for the image from the storing of
  // its caption.
  store = std::make_shared<FlakyStore>(std::set<std::string>{".png"});
  media->images = {.images = {{.data = "png", .url = "https://cdn.example/a.png"}}};
  ASSERT_FALSE(Anchor()(Context(), Job({{"albumId", "alb_1"}, {"userId", "u1"}, {"subjectDesc", "s"}})));
  ASSERT_EQ(updater->calls.size(), 1u);
  EXPECT_EQ(updater->calls[0].url, "https://cdn.example/a.png");
  // The caption still sits beside where the image would be.
  EXPECT_EQ(Stored("albums/u1/alb_1/anchor.caption"), "text/plain");
  EXPECT_TRUE(Logged("failed to persist anchor to storage, using inline URL"));
}

TEST_F(AlbumHandlersTest, PayloadsWithoutAlbumOrUserFailAtOnceWithoutEvents) {
  // Covers ids that are missing, ids of the wrong type (a number, an array) and payloads that are
  // not objects at all (an array, null). They must end in the same error, so reading them may
  // neither throw nor convert 1 to "1".
  const std::vector<json> payloads = {
      json::object(), {{"albumId", "alb_1"}}, {{"userId", "u1"}}, {{"albumId", 1}, {"userId", "u1"}},
      {{"albumId", "alb_1"}, {"userId", json::array()}}, json::array(), nullptr};
  for (const json& payload : payloads) {
    SCOPED_TRACE(payload.dump());
    Error anchor = Anchor()(Context(), Job(payload));
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor.message(), "generate_anchor: missing albumId or userId in payload");
    Error shot = Shot()(Context(), Job(payload));
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot.message(), "generate_shot: missing albumId or userId in payload");
  }
  // A negative index names no shot of any album.
  EXPECT_TRUE(Shot()(Context(), Job({{"albumId", "alb_1"}, {"userId", "u1"}, {"shotIndex", -1}})));
  // The doubles were not replaced between the payloads, so these checks cover both handlers over
  // the whole loop. The empty prompt shows that the provider was not asked either, so a bad
  // payload costs no generation.
  EXPECT_TRUE(publisher->sent().empty());
  EXPECT_TRUE(updater->calls.empty());
  EXPECT_TRUE(media->image_request().prompt.empty());
}

TEST_F(AlbumHandlersTest, ShotUsesTheAnchorAsReferenceAndRecordsItsIndex) {
  httpclient::testing::FakeServer anchor_host;
  anchor_host.Script("/anchor.png", {{.status = 200, .body = "anchor-bytes"}});
  media->images = {.images = {{.data = "shot-bytes"}}, .provider = "fake"};

  // The index was put in as an integer (standalone) and must not read as 0.
  ASSERT_FALSE(Shot()(Context(), Job({{"albumId", "alb_1"},
                                      {"userId", "u1"},
                                      {"shotIndex", 3},
                                      {"anchorUrl", anchor_host.url() + "/anchor.png"},
                                      {"subjectDesc", "a red fox"},
                                      {"direction", "side light"}})));

  EXPECT_EQ(media->image_request().prompt, "a red fox, side light");
  EXPECT_EQ(media->image_request().count, 1);
  // The bytes served by the local host must arrive unchanged as the reference, which proves that
  // the anchor was really downloaded and not passed on as a URL.
  EXPECT_EQ(media->image_request().reference_image, "anchor-bytes");
  EXPECT_EQ(media->image_request().reference_mime, "image/png");

  const std::string url = std::string(kStoreBase) + "/albums/u1/alb_1/shots/3.png";
  ASSERT_EQ(updater->calls.size(), 1u);
  EXPECT_EQ(updater->calls[0].index, 3);
  EXPECT_EQ(updater->calls[0].url, url);
  EXPECT_EQ(updater->calls[0].status, ShotStatus::kComplete);
  EXPECT_EQ(updater->calls[0].error_text, "");
  EXPECT_EQ(updater->calls[0].job_id, "j1");
  EXPECT_EQ(Stored("albums/u1/alb_1/shots/3.png"), "image/png");
  Result<std::vector<storage::MediaObject>> caption = store->inner.List(Context(), "albums/u1/alb_1/shots/3.caption");
  ASSERT_TRUE(caption && caption->size() == 1);
  // The listing gives sizes, not contents, so the length stands in for the text: 9 bytes for the
  // subject, 2 for the comma and space and 10 for the direction make 21. A caption with the
  // subject alone would be 9.
  EXPECT_EQ(caption->front().size, static_cast<int64_t>(std::string("a red fox, side light").size()));

  // The first event goes out before there is an image, so it carries only the album and the index;
  // the URL comes with the second.
  EXPECT_EQ(publisher->Types(), (std::vector<std::string>{"album_shot_generating", "album_shot_complete"}));
  EXPECT_EQ(publisher->sent()[0].event["result"], (json{{"albumId", "alb_1"}, {"shotIndex", 3}}));
  EXPECT_EQ(publisher->Last("album_shot_complete")["result"],
            (json{{"albumId", "alb_1"}, {"shotIndex", 3}, {"imageUrl", url}}));
}

TEST_F(AlbumHandlersTest, ShotWithoutDirectionOrReachableAnchorStillCompletes) {
  httpclient::testing::FakeServer anchor_host;
  anchor_host.Script("/anchor.png", {{.status = 404, .body = "gone"}});
  const std::string anchor_url = anchor_host.url() + "/anchor.png";
  // This image has a URL but no bytes, so the provider's own URL is what gets recorded.
  media->images = {.images = {{.url = "https://cdn.example/s.png"}}};

  ASSERT_FALSE(Shot()(Context(), Job({{"albumId", "alb_1"},
                                      {"userId", "u1"},
                                      {"shotIndex", 2.0},
                                      {"anchorUrl", anchor_url + "?X-Goog-Signature=secret"},
                                      {"subjectDesc", "a red fox"},
                                      {"direction", ""}})));
  // An empty direction must not leave a trailing ", " behind the subject.
  EXPECT_EQ(media->image_request().prompt, "a red fox");
  EXPECT_TRUE(media->image_request().reference_image.empty());
  EXPECT_TRUE(Logged("failed to fetch anchor image, proceeding without reference"));
  EXPECT_TRUE(Logged(anchor_url));
  // The log may name the anchor's URL only without its query, because a signed URL carries its
  // access right there. The check above finds the part before the "?", this one makes sure the
  // rest is absent.
  EXPECT_FALSE(Logged("secret"));
  ASSERT_EQ(updater->calls.size(), 1u);
  // The payload held 2.0. A whole number stored as floating point, as JSON may deliver it, has to
  // give shot 2 and not the default 0.
  EXPECT_EQ(updater->calls[0].index, 2);
  EXPECT_EQ(updater->calls[0].url, "https://cdn.example/s.png");
  EXPECT_EQ(Stored("albums/u1/alb_1/shots/2.caption"), "text/plain");
  EXPECT_EQ(publisher->Types().back(), "album_shot_complete");
}

TEST_F(AlbumHandlersTest, AGuardedShotFetchesOnlyTheStoresOwnLoopbackAnchor) {
  // A loopback anchor URL not configured is never fetched; the store's own URL is.
  httpclient::testing::FakeServer anchor_host;
  // Each path answers 200 with the anchor bytes. An empty reference can therefore only mean that
  // the download was refused, not that the page was missing.
  anchor_host.SetFallback([](const httpclient::testing::RecordedRequest&, httpclient::testing::Responder& r) {
    r.Send(200, "anchor-bytes");
  });
  // The trusted prefix includes the path /storage, so two URLs on the same host and port are
  // treated differently by path alone.
  auto guard = std::make_shared<const httpclient::OutboundGuard>(
      httpclient::OutboundGuardConfig{.trusted_prefixes = {anchor_host.url() + "/storage"}});
  media->images = {.images = {{.data = "shot-bytes"}}, .provider = "fake"};
  Dependencies deps = Deps();
  // Set before ShotHandler is called, because the handler captures its dependencies when it is
  // built.
  deps.download_guard = guard;
  queue::Handler shot = ShotHandler(deps);
  const auto run = [&](const std::string& anchor_path) {
    // Clears the last recorded request, so the reference read after a run belongs to that run.
    media->ForgetRequests();
    return shot(Context(), Job({{"albumId", "alb_1"},
                                {"userId", "u1"},
                                {"shotIndex", 1},
                                {"anchorUrl", anchor_host.url() + anchor_path},
                                {"subjectDesc", "s"}}));
  };

  // A refused anchor does not fail the job; the shot is made without a reference, as after a
  // failed download.
  ASSERT_FALSE(run("/internal/anchor.png"));
  EXPECT_TRUE(media->image_request().reference_image.empty());
  // Zero connections, not just zero requests: the URL must be refused before a socket is opened to
  // the host.
  EXPECT_EQ(anchor_host.connections(), 0u);
  EXPECT_TRUE(Logged("failed to fetch anchor image, proceeding without reference"));

  ASSERT_FALSE(run("/storage/albums/u1/alb_1/anchor.png"));
  EXPECT_EQ(media->image_request().reference_image, "anchor-bytes");
  // Counts both runs together, so the one request is that of the trusted URL.
  EXPECT_EQ(anchor_host.request_count(), 1u);
}

TEST_F(AlbumHandlersTest, ShotFailuresAreWrittenToTheShot) {
  struct Case {
    std::string name;
    mediagen::ImageResponse images;
    Error provider_error;
    // The shot stores the bare error, the event adds a prefix for the reader: "primary provider
    // fake failed: quota" is sent as "Shot generation failed: primary provider fake failed:
    // quota".
    std::string shot_error;   // written with status "failed"
    std::string event_error;
  };
  const std::vector<Case> cases = {
      {"provider error", {}, errors::New("quota"), "primary provider fake failed: quota",
       "Shot generation failed: primary provider fake failed: quota"},
      {"no images", {.provider = "fake"}, {}, "no images returned from provider", "no images returned from provider"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publisher = std::make_shared<RecordingPublisher>();
    updater = std::make_shared<RecordingUpdater>();
    media->images = c.images;
    media->fail = c.provider_error;
    ASSERT_TRUE(Shot()(Context(), Job({{"albumId", "alb_1"}, {"userId", "u1"}, {"shotIndex", 1}, {"subjectDesc", "s"}})));
    // Unlike a failed anchor, which leaves no update, a failed shot is written to the album with
    // its status and error.
    ASSERT_EQ(updater->calls.size(), 1u);
    EXPECT_EQ(updater->calls[0].index, 1);
    EXPECT_EQ(updater->calls[0].status, ShotStatus::kFailed);
    EXPECT_EQ(updater->calls[0].url, "");
    EXPECT_EQ(updater->calls[0].error_text, c.shot_error);
    EXPECT_EQ(updater->calls[0].job_id, "j1");
    // The generating event was already sent when the provider failed, so the failure event has to
    // follow it to close that state for the client.
    EXPECT_EQ(publisher->Types(), (std::vector<std::string>{"album_shot_generating", "album_shot_failed"}));
    EXPECT_EQ(publisher->Last("album_shot_failed")["result"],
              (json{{"albumId", "alb_1"}, {"shotIndex", 1}, {"error", c.event_error}}));
  }
}

TEST_F(AlbumHandlersTest, ShotWithoutAnyURLIsCompleteWithAnEmptyURL) {
  // The upload fails and the provider gives no URL, so neither source of a URL is left. For an
  // anchor this is an error, for a shot it is not.
  store = std::make_shared<FlakyStore>(std::set<std::string>{".png"});
  media->images = {.images = {{.data = "bytes"}}};
  ASSERT_FALSE(Shot()(Context(), Job({{"albumId", "alb_1"}, {"userId", "u1"}, {"subjectDesc", "s"}})));
  ASSERT_EQ(updater->calls.size(), 1u);
  EXPECT_EQ(updater->calls[0].index, 0);  // no index in the payload
  EXPECT_EQ(updater->calls[0].status, ShotStatus::kComplete);
  EXPECT_EQ(updater->calls[0].url, "");
  // With no image URL at all, no caption is stored either. When the provider's URL is available,
  // the caption is kept even though no image is stored.
  EXPECT_EQ(Stored("albums/u1/alb_1/shots/0.caption"), "<none>");
}

TEST_F(AlbumHandlersTest, ShotThatCannotBeSavedFailsTheJob) {
  // The provider and the store work here; only the update is refused, as for an index beyond the
  // album's shots.
  updater->fail = album::ShotIndexOutOfRange(9);
  media->images = {.images = {{.data = "bytes"}}};
  Error err = Shot()(Context(), Job({{"albumId", "alb_1"}, {"userId", "u1"}, {"shotIndex", 9}, {"subjectDesc", "s"}}));
  ASSERT_TRUE(err);
  // The handler may add text to the error but must keep its identity, so that callers can still
  // recognise the cause with errors::Is.
  EXPECT_TRUE(errors::Is(err, album::ErrShotIndexOutOfRange));
  EXPECT_EQ(publisher->Last("album_shot_failed")["result"]["error"], "Failed to save shot: shot index out of range: 9");
}

TEST_F(AlbumHandlersTest, AFailedEventSendIsLoggedAndDoesNotFailTheJob) {
  // Each send fails from here on. The image is stored and recorded by then, so the job must still
  // succeed; running it again for a lost event would only generate the image a second time.
  publisher->FailWith(errors::New("hub closed"));
  media->images = {.images = {{.data = "png"}}};
  ASSERT_FALSE(Anchor()(Context(), Job({{"albumId", "alb_1"}, {"userId", "u1"}, {"subjectDesc", "s"}})));
  EXPECT_TRUE(Logged("failed to send album SSE event"));
  // The log has to name the event type, so that a lost completion can be told from other lost
  // events.
  EXPECT_TRUE(Logged("album_anchor_complete"));
}

}  // namespace
}  // namespace korvane::jobs

// The relay and the publishers against a real Redis: delivery by channel,
// bad messages skipped, a Redis restart survived, and buffered events kept
// through an outage and a paused server, in order and once each.
#include "pkg/realtime/redis_relay.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/http/testing/recorder.h"
#include "pkg/logging/sinks.h"
#include "pkg/realtime/buffered_publisher.h"
#include "pkg/realtime/redis_publisher.h"
#include "test/support/eventually.h"
#include "test/support/redis_server.h"

namespace korvane::realtime {
namespace {

using namespace std::chrono_literals;
using testsupport::Eventually;

// Each test runs its own Redis server, a client to publish with, and the relay on a thread of its
// own that feeds hub_. Tests watch the streams and the log sinks, and wait with Eventually because
// delivery is asynchronous.
class RedisRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = testsupport::RedisServer::Start();
    // A failure here leaves SetUp before cancel_ and relay_ are set, which is why TearDown checks
    // both.
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    address_ = *redis::ParseURL(server_->URL());
    client_ = std::make_shared<redis::Client>(address_);
    auto [ctx, cancel] = WithCancel(Context::Background());
    cancel_ = cancel;
    // The thread gets its own copy of ctx, which is local to SetUp. The short back-off keeps the
    // tests that restart Redis quick.
    relay_ = std::thread([this, ctx = ctx] {
      relay_result_ = RunSSESubscriber(ctx, address_, *hub_, logger_, {.min_backoff = 20ms, .max_backoff = 200ms});
    });
  }

  void TearDown() override {
    // Cancel comes before join: the relay returns only once its context is cancelled, so joining
    // first would wait for ever.
    if (cancel_) cancel_();
    if (relay_.joinable()) relay_.join();
  }

  std::shared_ptr<http::testing::RecordedStream> Subscribe(std::string_view channel) {
    auto stream = std::make_shared<http::testing::RecordedStream>();
    hub_->Register(channel, stream);
    return stream;
  }

  // Publishes raw bodies until the relay is listening (it counts as a
  // subscriber), then returns.
  void PublishWhenSubscribed(const std::string& channel, const std::string& body) {
    // Redis answers a publish with the number of subscribers that received it. Attempts answered
    // with 0 reached nobody and are not stored, so the relay gets the body from the one attempt
    // that ends the loop, and tests can count on a single copy.
    ASSERT_TRUE(Eventually([&] {
      auto n = client_->Publish(Context::Background(), channel, body);
      return n && *n >= 1;
    }, 30s));
  }

  std::shared_ptr<logging::MemorySink> sink_ = std::make_shared<logging::MemorySink>();
  logging::Logger logger_ = logging::New({.level = logging::Level::Debug, .output = sink_});
  // The hub logs at the level a production instance does.
  std::shared_ptr<logging::MemorySink> hub_sink_ = std::make_shared<logging::MemorySink>();
  // Logs into a sink of its own, so that a test can require the hub to be silent while the relay
  // writes to sink_.
  std::shared_ptr<SSEHub> hub_ =
      std::make_shared<SSEHub>(logging::New({.level = logging::Level::Info, .output = hub_sink_}));
  std::unique_ptr<testsupport::RedisServer> server_;
  redis::Address address_;
  std::shared_ptr<redis::Client> client_;
  CancelFunc cancel_;
  std::thread relay_;
  // Written by the relay thread, so read it only after relay_ has been joined.
  Error relay_result_;
};

TEST_F(RedisRelayTest, DeliversByChannelAndSkipsBadMessages) {
  auto mine = Subscribe("user:42");
  auto other = Subscribe("user:43");
  // Waits for the subscription and sends the bad message in one step; the events after it show
  // that the relay kept going.
  PublishWhenSubscribed("sse:user:42", "not json");
  RedisPublisher publisher(client_);
  ASSERT_FALSE(publisher.SendToUser("42", SSEEvent{.type = "generation_started", .job_id = "job-1", .message = "go"}));
  ASSERT_FALSE(publisher.SendToChannel("user:42", SSEEvent{.type = "generation_progress", .progress = 30}));

  // Exactly two: the body that could not be parsed must not have reached the stream.
  ASSERT_TRUE(Eventually([&] { return mine->Chunks().size() == 2; }, 30s));
  // Drops "data: "; the newlines at the end are whitespace to the JSON parser.
  auto first = nlohmann::json::parse(mine->Chunks()[0].substr(6));
  EXPECT_EQ(first["type"], "generation_started");
  EXPECT_EQ(first["jobId"], "job-1");
  EXPECT_TRUE(first.contains("timestamp")) << "the publisher stamps the event";
  EXPECT_EQ(nlohmann::json::parse(mine->Chunks()[1].substr(6))["progress"], 30);
  EXPECT_TRUE(other->Chunks().empty());
  std::string log = sink_->Text();
  EXPECT_NE(log.find("failed to parse SSE event from Redis"), std::string::npos);
  EXPECT_NE(log.find("SSE Redis subscriber started"), std::string::npos);

  // An event for a channel whose streams are all elsewhere is expected in a
  // fleet: relayed in order, it is dropped here without a warning.
  ASSERT_FALSE(publisher.SendToUser("44", SSEEvent{.type = "generation_started"}));
  // Messages arrive in the order they were published, so once this one is on the stream, the event
  // for user:44 has been handled and the empty log means something.
  ASSERT_FALSE(publisher.SendToUser("42", SSEEvent{.type = "generation_complete"}));
  ASSERT_TRUE(Eventually([&] { return mine->Chunks().size() == 3; }, 30s));
  EXPECT_EQ(hub_sink_->Text(), "");
}

TEST_F(RedisRelayTest, SurvivesARedisRestart) {
  auto stream = Subscribe("channel:general");
  std::string event = R"({"type":"chat","message":"before"})";
  PublishWhenSubscribed("sse:channel:general", event);
  // The first event must be on the stream before the restart, or it could be lost with the
  // connection.
  ASSERT_TRUE(Eventually([&] { return stream->Chunks().size() == 1; }, 30s));

  ASSERT_FALSE(server_->Restart());
  // Keeps publishing until the relay has subscribed again, since messages sent before that are
  // lost.
  PublishWhenSubscribed("sse:channel:general", R"({"type":"chat","message":"after"})");
  ASSERT_TRUE(Eventually([&] { return stream->Chunks().size() == 2; }, 30s));
  EXPECT_NE(stream->Chunks()[1].find("after"), std::string::npos);
  std::string log = sink_->Text();
  EXPECT_NE(log.find("SSE Redis subscriber disconnected"), std::string::npos);
  EXPECT_NE(log.find("SSE Redis subscriber reconnected"), std::string::npos);
}

TEST_F(RedisRelayTest, StopsWhenCancelledEvenWhileRedisIsDown) {
  // No stream listens here; the call only makes sure that the relay is connected before the server
  // stops.
  PublishWhenSubscribed("sse:x", "{}");
  server_->Stop();
  // Waits for the relay to notice the outage, so that the cancel reaches it while it has no
  // connection.
  ASSERT_TRUE(Eventually([&] { return sink_->Text().find("disconnected") != std::string::npos; }, 30s));
  cancel_();
  // Joined here because relay_result_ is read next; TearDown then finds nothing left to join.
  relay_.join();
  EXPECT_TRUE(errors::Is(relay_result_, errors::Canceled));
  EXPECT_NE(sink_->Text().find("SSE Redis subscriber stopping"), std::string::npos);
  // The publisher reports the outage instead of hanging.
  RedisPublisher publisher(client_);
  EXPECT_TRUE(publisher.SendToChannel("x", SSEEvent{.type = "t"}));
}

// The progress values of the events a stream received, in order.
std::vector<int> Progresses(const http::testing::RecordedStream& stream) {
  std::vector<int> seen;
  for (const std::string& chunk : stream.Chunks()) seen.push_back(nlohmann::json::parse(chunk.substr(6))["progress"]);
  return seen;
}

// OneTo(3) is 1, 2, 3: the progress values expected when nothing is lost, repeated or reordered.
std::vector<int> OneTo(int n) {
  std::vector<int> values;
  for (int i = 1; i <= n; ++i) values.push_back(i);
  return values;
}

TEST_F(RedisRelayTest, BufferedEventsWaitOutAStoppedRedisAndArriveInOrderOnce) {
  auto stream = Subscribe("user:7");
  PublishWhenSubscribed("sse:ready", "{}");
  BufferedPublisher publisher(address_, logger_, {.max_retry_delay = 50ms});
  ASSERT_FALSE(publisher.SendToUser("7", SSEEvent{.type = "generation_progress", .progress = 1}));
  // The first event gets through before the stop, so the outage hits a publisher that was already
  // connected.
  ASSERT_TRUE(Eventually([&] { return stream->Chunks().size() == 1; }, 30s));

  server_->Stop();
  for (int i = 2; i <= 20; ++i) {
    // Sending succeeds although Redis is down: the event only joins the publisher's queue.
    ASSERT_FALSE(publisher.SendToUser("7", SSEEvent{.type = "generation_progress", .progress = i}));
  }
  ASSERT_TRUE(Eventually([&] { return sink_->Text().find("Redis unreachable") != std::string::npos; }, 30s));
  // Events 2 to 20 are 19, and none of them can have left while the server is stopped.
  EXPECT_EQ(publisher.Stats().queued, 19u);
  ASSERT_FALSE(server_->Restart());

  // At least 20 rather than exactly 20, so that a repeated event shows up in the comparison below
  // instead of as a timeout.
  ASSERT_TRUE(Eventually([&] { return stream->Chunks().size() >= 20; }, 30s)) << sink_->Text();
  EXPECT_EQ(Progresses(*stream), OneTo(20));
  // The publisher counts a batch once Redis has confirmed it, which may be
  // after the relay has already handed the events to the stream.
  ASSERT_TRUE(Eventually([&] { return publisher.Stats().published == 20u; }, 30s)) << publisher.Stats().published;
  BufferedPublisherStats stats = publisher.Stats();
  EXPECT_EQ(stats.dropped, 0u);
  EXPECT_EQ(stats.unconfirmed, 0u);
  EXPECT_NE(sink_->Text().find("Redis reachable again"), std::string::npos);
}

TEST_F(RedisRelayTest, APausedRedisHoldsUpNoSenderAndGetsEveryEventOnce) {
  auto stream = Subscribe("user:8");
  PublishWhenSubscribed("sse:ready", "{}");
  BufferedPublisher publisher(address_, logger_);
  ASSERT_FALSE(publisher.SendToUser("8", SSEEvent{.type = "generation_progress", .progress = 1}));
  ASSERT_TRUE(Eventually([&] { return stream->Chunks().size() == 1; }, 30s));

  server_->Pause();
  // Each send returns while the server answers nothing; the commands wait in
  // the socket and are never written twice.
  for (int i = 2; i <= 30; ++i) {
    ASSERT_FALSE(publisher.SendToUser("8", SSEEvent{.type = "generation_progress", .progress = i}));
  }
  // Holds the pause for a while after the last send, with events 2 to 30 still unanswered.
  std::this_thread::sleep_for(300ms);
  server_->Resume();

  ASSERT_TRUE(Eventually([&] { return publisher.Stats().published == 30; }, 30s)) << sink_->Text();
  ASSERT_TRUE(Eventually([&] { return stream->Chunks().size() >= 30; }, 30s));
  // Gives a repeated event time to arrive before the list is compared.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Progresses(*stream), OneTo(30));
  EXPECT_EQ(publisher.Stats().unconfirmed, 0u);
}

TEST_F(RedisRelayTest, EventsOverTheBoundAreDroppedOldestFirstAndCounted) {
  auto stream = Subscribe("user:9");
  PublishWhenSubscribed("sse:ready", "{}");
  // Stopped before the publisher exists, so that no event can leave the queue and the number of
  // drops is exact.
  server_->Stop();
  BufferedPublisher publisher(address_, logger_, {.max_events = 5, .max_retry_delay = 50ms});
  for (int i = 1; i <= 8; ++i) {
    ASSERT_FALSE(publisher.SendToUser("9", SSEEvent{.type = "generation_progress", .progress = i}));
  }
  // With room for 5, the sixth, seventh and eighth sends push out events 1, 2 and 3. The count is
  // read without waiting, so each drop must be counted by the time its send returns.
  EXPECT_EQ(publisher.Stats().dropped, 3u);
  EXPECT_NE(sink_->Text().find("live events dropped"), std::string::npos);
  ASSERT_FALSE(server_->Restart());
  ASSERT_TRUE(Eventually([&] { return stream->Chunks().size() >= 5; }, 30s)) << sink_->Text();
  EXPECT_EQ(Progresses(*stream), (std::vector<int>{4, 5, 6, 7, 8}));
}

}  // namespace
}  // namespace korvane::realtime

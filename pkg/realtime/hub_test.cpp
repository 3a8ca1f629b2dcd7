// The hub on its own: fan-out, channel isolation, order, the channel
// bookkeeping and the drop warning, over recorded streams.
#include "pkg/realtime/hub.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/http/testing/recorder.h"
#include "pkg/logging/sinks.h"
#include "pkg/realtime/local_publisher.h"
#include "pkg/timefmt/timefmt.h"

namespace korvane::realtime {
namespace {

using Json = nlohmann::json;
using http::testing::RecordedStream;

// Each test gets its own hub, whose logger runs at Debug and writes JSON lines into sink. The sink
// must stay declared before hub: members are initialised in declaration order, and the hub's
// logger is built from it.
struct HubFixture {
  std::shared_ptr<logging::MemorySink> sink = std::make_shared<logging::MemorySink>();
  std::shared_ptr<SSEHub> hub = std::make_shared<SSEHub>(logging::New(logging::Config{
      .level = logging::Level::Debug, .format = logging::Format::JSON, .output = sink, .add_source = false,
      .environment = {}}));

  std::shared_ptr<RecordedStream> Subscribe(std::string_view channel) {
    auto stream = std::make_shared<RecordedStream>();
    hub->Register(channel, stream);
    return stream;
  }

  // Parses each log line as JSON; a line that is not valid JSON makes parse throw, which fails the
  // test instead of passing unnoticed.
  std::vector<Json> Records() const {
    std::vector<Json> records;
    for (const auto& line : sink->Lines()) records.push_back(Json::parse(line));
    return records;
  }
};

// The JSON of each event a stream received.
std::vector<Json> Events(const RecordedStream& stream) {
  std::vector<Json> events;
  for (const std::string& chunk : stream.Chunks()) {
    // An EXPECT, because the ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE(chunk.starts_with("data: ") && chunk.ends_with("\n\n")) << chunk;
    // Cuts the 6 characters of "data: " and the 2 closing newlines, 8 in all: a chunk of 20
    // characters leaves the 12 that start at index 6.
    events.push_back(Json::parse(chunk.substr(6, chunk.size() - 8)));
  }
  return events;
}

// The number travels as the event's progress, so a test can read the order of arrival back from
// the JSON.
SSEEvent Numbered(int n) { return SSEEvent{.type = "generation_progress", .progress = n}; }

TEST(SSEHub, EveryStreamOfAChannelGetsItsEventsInOrderAndNothingElse) {
  HubFixture f;
  auto general_a = f.Subscribe("channel:general");
  auto general_b = f.Subscribe("channel:general");
  auto user1 = f.Subscribe("user:1");
  auto user2 = f.Subscribe("user:2");
  LocalPublisher publisher(f.hub);

  // An Error is true when it holds a failure, so EXPECT_FALSE means that the send succeeded.
  for (int n = 1; n <= 3; ++n) EXPECT_FALSE(publisher.SendToChannel("channel:general", Numbered(n)));
  EXPECT_FALSE(publisher.SendToUser("1", SSEEvent{.type = "generation_started", .job_id = "job-1"}));

  for (const auto& stream : {general_a, general_b}) {
    std::vector<Json> events = Events(*stream);
    // Must be an ASSERT: the loop below indexes up to events[2].
    ASSERT_EQ(events.size(), 3u);
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(events[n - 1]["progress"], n);
  }
  std::vector<Json> mine = Events(*user1);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]["type"], "generation_started");
  EXPECT_EQ(mine[0]["jobId"], "job-1");
  // user:2 differs from user:1 only in its last character, so this also shows that the whole
  // channel name has to match.
  EXPECT_TRUE(user2->Chunks().empty());
  // One encoding serves every stream.
  EXPECT_EQ(general_a->Chunks(), general_b->Chunks());
}

TEST(SSEHub, ZeroTimestampBecomesNowAndAGivenOneIsKept) {
  HubFixture f;
  auto stream = f.Subscribe("channel:general");
  // Taken before the send, so the time the hub fills in cannot lie before it.
  const auto before = std::chrono::system_clock::now();
  f.hub->SendToChannel("channel:general", SSEEvent{.type = "chat"});
  const auto given = std::chrono::sys_days{std::chrono::year{2024} / 5 / 6} + std::chrono::hours(7);
  f.hub->SendToChannel("channel:general", SSEEvent{.type = "chat", .timestamp = given});

  std::vector<std::string> chunks = stream->Chunks();
  ASSERT_EQ(chunks.size(), 2u);
  std::vector<Json> events = Events(*stream);
  const std::string stamped = events[0]["timestamp"].get<std::string>();
  // RFC 3339 in UTC, and not earlier than the send.
  EXPECT_TRUE(stamped.ends_with("Z")) << stamped;
  // The first 19 characters, as in "2024-05-06T07:00:00", leave out any fraction and the zone. All
  // fields have a fixed width, so comparing the strings compares the times, to the second.
  EXPECT_GE(stamped.substr(0, 19), timefmt::RFC3339(before).substr(0, 19));
  // Compares the whole text, which also fixes the order of the keys, the absence of fields that
  // were not set and a whole second written without a fraction.
  EXPECT_EQ(chunks[1], "data: {\"type\":\"chat\",\"timestamp\":\"2024-05-06T07:00:00Z\"}\n\n");
}

TEST(SSEHub, ClosedStreamsLeaveAndEmptyChannelsDisappear) {
  HubFixture f;
  // A channel nobody has registered on counts as zero streams rather than as an error.
  EXPECT_EQ(f.hub->ChannelCount("channel:general"), 0u);
  auto a = f.Subscribe("channel:general");
  auto b = f.Subscribe("channel:general");
  EXPECT_EQ(f.hub->ChannelCount("channel:general"), 2u);

  // Nothing tells the hub to unregister the stream; the count must fall because of the close
  // alone.
  a->Close();
  EXPECT_EQ(f.hub->ChannelCount("channel:general"), 1u);
  f.hub->SendToChannel("channel:general", Numbered(1));
  EXPECT_TRUE(a->Chunks().empty());
  EXPECT_EQ(b->Chunks().size(), 1u);

  b->Close();
  EXPECT_EQ(f.hub->ChannelCount("channel:general"), 0u);
  // A stream that ended before it was registered never stays.
  auto ended = std::make_shared<RecordedStream>();
  ended->Close();
  f.hub->Register("channel:general", ended);
  EXPECT_EQ(f.hub->ChannelCount("channel:general"), 0u);

  // Streams may outlive the hub: closing them afterwards is harmless.
  auto late = f.Subscribe("user:9");
  f.hub.reset();
  late->Close();
}

// A client that has fallen too far behind: it takes nothing more and its
// stream closes on the first refusal, as the server's streams do.
class FullStream final : public http::Stream {
 public:
  // Closes before it reports the refusal, so the close callbacks run on the sender's thread while
  // the send to this stream is still in progress.
  bool Send(std::shared_ptr<const std::string>) override {
    Close();
    return false;
  }
  using http::Stream::Send;
  // Takes the callbacks out under the lock and runs them after releasing it, since a callback that
  // asks this stream for Closed() would otherwise block on mu_ for good. A second Close returns
  // early, so each callback runs once.
  void Close() override {
    std::vector<std::function<void()>> callbacks;
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
      callbacks.swap(on_close_);
    }
    for (auto& callback : callbacks) callback();
  }
  bool Closed() const override {
    std::lock_guard lock(mu_);
    return closed_;
  }
  // Whether to queue the callback or run it now is decided under the same lock that Close holds
  // while it sets closed_ and takes the list. A callback that races with a close is therefore
  // neither lost nor run twice.
  void OnClose(std::function<void()> callback) override {
    {
      std::lock_guard lock(mu_);
      if (!closed_) {
        on_close_.push_back(std::move(callback));
        return;
      }
    }
    callback();
  }
  uint64_t BytesWritten() const override { return 0; }

 private:
  // Mutable because Closed() is const and still has to lock.
  mutable std::mutex mu_;
  bool closed_ = false;
  std::vector<std::function<void()>> on_close_;
};

TEST(SSEHub, CountsRelayedEventsSlowClientDropsAndOpenStreams) {
  auto counts = std::make_shared<metrics::EventMetrics>();
  SSEHub hub(logging::New({.level = logging::Level::Error, .output = std::make_shared<logging::MemorySink>()}),
             HubOptions{.metrics = counts});
  auto a = std::make_shared<RecordedStream>();
  auto b = std::make_shared<RecordedStream>();
  hub.Register("channel:general", a);
  hub.Register("user:1", b);
  hub.Register("channel:general", std::make_shared<FullStream>());
  EXPECT_EQ(hub.OpenStreams(), 3u);

  // The channel has two streams, yet relayed goes up by one: it counts events, not deliveries. The
  // refusal of the full stream must not keep the event from a.
  hub.SendToChannel("channel:general", Numbered(1), SSEHub::Origin::kRelayed);
  EXPECT_EQ(counts->relayed.Value(), 1u);
  EXPECT_EQ(counts->dropped.Value(), 1u) << "the full stream's event";
  EXPECT_EQ(hub.OpenStreams(), 2u) << "the full stream closed";
  EXPECT_EQ(a->Chunks().size(), 1u);

  // Both sends leave out the origin, so they go as events of this instance; the second also has no
  // subscriber. Neither may move a counter.
  hub.SendToChannel("user:1", Numbered(2));
  hub.SendToChannel("user:nobody", Numbered(3));
  EXPECT_EQ(counts->relayed.Value(), 1u) << "events of this instance are not relayed ones";
  EXPECT_EQ(counts->dropped.Value(), 1u) << "no subscriber is no slow client";
  b->Close();
  EXPECT_EQ(hub.OpenStreams(), 1u);
}

TEST(SSEHub, ARelayedEventWithoutSubscribersIsDroppedQuietly) {
  struct Case {
    SSEHub::Origin origin;
    logging::Level logger_level;
    std::string record_level;  // "" for no record
  };
  // For a relayed event, missing subscribers are normal, as its streams may be on another
  // instance: it is logged at DEBUG, which a logger at Info leaves out. For an event of this
  // instance the same situation is a WARN.
  for (const Case& c : std::vector<Case>{{SSEHub::Origin::kRelayed, logging::Level::Info, ""},
                                         {SSEHub::Origin::kRelayed, logging::Level::Debug, "DEBUG"},
                                         {SSEHub::Origin::kThisInstance, logging::Level::Info, "WARN"}}) {
    auto sink = std::make_shared<logging::MemorySink>();
    // A new sink and hub for each case, so that the records of one are not counted in the next.
    SSEHub hub(logging::New({.level = c.logger_level, .output = sink}));
    hub.SendToChannel("user:elsewhere", SSEEvent{.type = "chat"}, c.origin);
    std::vector<std::string> lines = sink->Lines();
    SCOPED_TRACE(c.record_level);
    if (c.record_level.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(Json::parse(lines[0])["level"], c.record_level);
    }
  }
}

TEST(SSEHub, EventWithoutSubscribersIsDroppedWithAWarning) {
  HubFixture f;
  auto a1 = f.Subscribe("channel:a");
  auto a2 = f.Subscribe("channel:a");
  auto x = f.Subscribe("user:x");

  f.hub->SendToChannel("user:nobody", SSEEvent{.type = "generation_complete", .progress = 100});
  std::vector<Json> records = f.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["level"], "WARN");
  EXPECT_EQ(records[0]["msg"], "SSE event dropped: no subscribers on channel");
  EXPECT_EQ(records[0]["target_channel"], "user:nobody");
  EXPECT_EQ(records[0]["event_type"], "generation_complete");
  // Two, although three streams are open: the field counts channels, and channel:a has two of the
  // streams.
  EXPECT_EQ(records[0]["active_channel_count"], 2);
  // Each entry is the channel's name with its number of streams in brackets, and the entries are
  // in sorted order.
  EXPECT_EQ(records[0]["active_channels"], Json::parse(R"json(["channel:a(2)", "user:x(1)"])json"));

  // Nothing is kept for a subscriber that comes later.
  auto late = f.Subscribe("user:nobody");
  EXPECT_TRUE(late->Chunks().empty());
  EXPECT_TRUE(a1->Chunks().empty() && a2->Chunks().empty() && x->Chunks().empty());

  // However many channels are open, the warning names ten of them.
  std::vector<std::shared_ptr<RecordedStream>> more;
  // The zero padding makes c00 to c11 sort in numeric order, on which the check of the tenth name
  // relies.
  for (int i = 0; i < 12; ++i) more.push_back(f.Subscribe(fmt::format("channel:c{:02}", i)));
  f.hub->SendToChannel("user:gone", SSEEvent{.type = "chat"});
  records = f.Records();
  ASSERT_EQ(records.size(), 2u);
  // channel:a, user:x, user:nobody and the 12 new channels make 15.
  EXPECT_EQ(records[1]["active_channel_count"], 15);
  ASSERT_EQ(records[1]["active_channels"].size(), 10u);
  EXPECT_EQ(records[1]["active_channels"][0], "channel:a(2)");
  // In sorted order channel:a comes first and c00 to c08 fill the other nine places, so index 9
  // holds c08; c09 to c11 and the user channels are left out.
  EXPECT_EQ(records[1]["active_channels"][9], "channel:c08(1)");
}

// Senders on several threads while streams come and go: each stream sees
// every sender's events in that sender's order.
TEST(SSEHub, ConcurrentSendersKeepTheirOrderPerStream) {
  constexpr int kSenders = 4;
  constexpr int kEvents = 300;
  HubFixture f;
  auto a = f.Subscribe("channel:general");
  auto b = f.Subscribe("channel:general");

  std::atomic<bool> done{false};
  // Keeps changing the channel's set of streams while the senders walk it. Streams a and b stay
  // registered, so the channel itself never becomes empty.
  std::thread churn([&] {
    while (!done.load()) {
      auto passing = f.Subscribe("channel:general");
      passing->Close();
    }
  });
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    // s is captured by value because the loop goes on changing it; the objects captured by
    // reference outlive the threads, which are joined below.
    senders.emplace_back([&, s] {
      for (int n = 0; n < kEvents; ++n) {
        // The job id names the sender and progress runs from 1 to 300, so a receiver can check
        // each sender's sequence separately.
        f.hub->SendToChannel("channel:general", SSEEvent{.type = "chat", .job_id = std::to_string(s), .progress = n + 1});
      }
    });
  }
  // The senders are joined before done is set, so that streams come and go for as long as events
  // are being sent.
  for (auto& sender : senders) sender.join();
  done.store(true);
  churn.join();

  for (const auto& stream : {a, b}) {
    // next[s] is the number expected next from sender s. Senders may interleave freely: 2's first,
    // 0's first, 2's second passes, but 2's third straight after its first fails, as next[2] is
    // then 2.
    std::vector<int> next(kSenders, 1);
    for (const Json& event : Events(*stream)) {
      const int sender = std::stoi(event["jobId"].get<std::string>());
      ASSERT_EQ(event["progress"].get<int>(), next[sender]) << "sender " << sender;
      ++next[sender];
    }
    // The loop above cannot notice events missing at the end; a full run of 300 leaves next at
    // 301.
    for (int s = 0; s < kSenders; ++s) EXPECT_EQ(next[s], kEvents + 1) << "sender " << s;
  }
  EXPECT_EQ(f.hub->ChannelCount("channel:general"), 2u);
}

}  // namespace
}  // namespace korvane::realtime

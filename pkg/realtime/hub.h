// SSEHub: the open event streams of the process, by channel, and the fan-out
// of events to them. Shared by the event endpoint, the publisher and every
// sender of live events.
//
// A stream's connection owns it and writes its events in order; sending
// queues an event or writes it at once without blocking, so it never waits
// for a slow client. A client that falls more than HubOptions::max_queued
// events behind is disconnected (it reconnects and polls job status).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/http/http.h"
#include "pkg/logging/logger.h"
#include "pkg/metrics/event_metrics.h"
#include "pkg/realtime/event.h"
#include "pkg/realtime/session_streams.h"

namespace korvane::realtime {

struct HubOptions {
  // Events waiting per connection before the client counts as too slow.
  size_t max_queued = 256;
  // Period of the keep-alive comment on a stream with nothing else to say.
  std::chrono::milliseconds keepalive{std::chrono::seconds(30)};
  // Streams one signed-in user may have open at once (all channels together).
  size_t max_streams_per_user = 16;
  // Counts the relayed events and the events dropped for slow clients;
  // none: nothing is counted.
  std::shared_ptr<metrics::EventMetrics> metrics{};
};

class SSEHub {
 public:
  explicit SSEHub(logging::Logger logger, HubOptions options = {});
  ~SSEHub();
  SSEHub(const SSEHub&) = delete;
  SSEHub& operator=(const SSEHub&) = delete;

  // Where an event handed to the hub comes from.
  enum class Origin {
    kThisInstance,  // published in this process
    kRelayed,       // relayed from Redis: published anywhere in the fleet
  };

  // Sends the event to every open stream of the channel. The event is
  // encoded once and its bytes are shared by all streams; a zero timestamp
  // becomes the current time. Without subscribers it is dropped, and nothing
  // is kept for later subscribers. The drop is a warning for an event of
  // this instance; for a relayed one it is expected (the channel's streams
  // may all be on other instances) and logged at debug level.
  void SendToChannel(std::string_view channel, SSEEvent event, Origin origin = Origin::kThisInstance);
  // Sends to channel "user:" followed by `user_id`.
  void SendToUser(std::string_view user_id, SSEEvent event);
  // Open streams on the channel; 0 for an unknown one.
  size_t ChannelCount(std::string_view channel) const;
  // Open streams on every channel together.
  size_t OpenStreams() const;

  // Adds an open stream to the channel. It leaves the channel when it closes
  // (client gone, overflow, shutdown, its session's end); the channel
  // disappears with its last stream. A stream with an owner belongs to the
  // owner's session (SessionStreams).
  void Register(std::string_view channel, std::shared_ptr<http::Stream> stream, const StreamOwner& owner = {});
  // Close the streams of ended sessions (see SessionStreams).
  void CloseSession(std::string_view session_id) { sessions_.CloseSession(session_id); }
  void CloseUser(std::string_view user_id, std::string_view keep_session = {}) {
    sessions_.CloseUser(user_id, keep_session);
  }

  const HubOptions& options() const { return options_; }

 private:
  struct Channels;

  logging::Logger logger_;
  HubOptions options_;
  // Shared with the close callbacks of the streams, which may outlive the hub.
  std::shared_ptr<Channels> channels_;
  SessionStreams sessions_;
};

}  // namespace korvane::realtime

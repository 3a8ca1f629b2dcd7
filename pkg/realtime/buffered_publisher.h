// BufferedPublisher: the EventPublisher of database mode (workers, and API
// instances for their endpoints' own events). Each event becomes one
// `PUBLISH "sse:" + channel <event JSON>`, which every API instance's relay
// (RunSSESubscriber) hands to its own hub. Sending never waits on Redis: the
// caller only appends the event to a bounded queue that one thread of the
// publisher drains over a connection of its own.
//
// The promise to the relays and their clients:
//
//   Order   events leave in the order they were sent (one queue, one
//           connection, commands pipelined in batches of up to kPublishBatch).
//   Outage  while Redis cannot be reached (no connection can be opened, or
//           the kept one was closed by the server), events wait in the queue
//           and go out, in order, once it answers again. The outage is
//           logged at its start, at most once per kOutageLogInterval while
//           it lasts, and at its end with the number of events that waited.
//           Before the waiting events go out on the new connection, the
//           publisher waits (up to `relay_wait`) until some relay has
//           subscribed again (PUBSUB NUMPAT > 0): the relays lost their
//           subscriptions in the outage too, and an event published before
//           they are back reaches nobody.
//   Bounds  at most `max_events` wait, none longer than `max_age`; beyond
//           either, the oldest are dropped, counted (Stats().dropped) and
//           logged as a warning at most once per kOutageLogInterval.
//   Once    a command that may have reached Redis is never sent again. A
//           batch written to the socket is waited for up to `reply_timeout`
//           (a paused server answers when it resumes); when its replies do
//           not come, or the connection fails after the write, its events
//           are counted as unconfirmed (Stats().unconfirmed: perhaps
//           delivered, perhaps not) and the connection is replaced. Only
//           events never written are sent on the next connection. A kept
//           connection is checked before each batch (the server's close or
//           restart shows as a readable socket), so events are not written
//           into a connection already known dead.
//
// Stop (or destruction) sends what is queued for up to `flush_timeout`, then
// drops the rest (counted). Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pkg/logging/logger.h"
#include "pkg/metrics/counter.h"
#include "pkg/realtime/publisher.h"
#include "pkg/redis/address.h"

namespace korvane::redis {
class Connection;
}

namespace korvane::realtime {

inline constexpr size_t kPublishBatch = 256;
inline constexpr std::chrono::seconds kOutageLogInterval{10};

struct BufferedPublisherOptions {
  size_t max_events = 50'000;
  std::chrono::milliseconds max_age{std::chrono::minutes(2)};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(2)};
  std::chrono::milliseconds reply_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds flush_timeout{std::chrono::seconds(5)};
  std::chrono::milliseconds relay_wait{std::chrono::seconds(10)};
  // The longest wait between two connection attempts during an outage.
  std::chrono::milliseconds max_retry_delay{std::chrono::seconds(1)};
  // Counts each connection made again after an outage; none: nothing is
  // counted.
  std::shared_ptr<metrics::Counter> reconnects{};
};

struct BufferedPublisherStats {
  uint64_t published = 0;    // confirmed by Redis
  uint64_t dropped = 0;      // over a bound, or left at stop; never sent
  uint64_t unconfirmed = 0;  // written, reply never came; not sent again
  size_t queued = 0;         // waiting now
};

class BufferedPublisher final : public EventPublisher {
 public:
  // Starts the draining thread. The logger gains component "event_publisher".
  BufferedPublisher(redis::Address address, logging::Logger logger, BufferedPublisherOptions options = {});
  // Stop().
  ~BufferedPublisher() override;
  BufferedPublisher(const BufferedPublisher&) = delete;
  BufferedPublisher& operator=(const BufferedPublisher&) = delete;

  // Queues the event (a zero timestamp becomes now). Never blocks on Redis;
  // always succeeds (an event over a bound drops the oldest one).
  Error SendToChannel(std::string_view channel, SSEEvent event) override;
  Error SendToUser(std::string_view user_id, SSEEvent event) override;

  // See the header comment. Idempotent.
  void Stop();

  BufferedPublisherStats Stats() const;

 private:
  struct Pending {
    std::string channel;  // the Redis channel, "sse:" + the event's channel
    std::string body;     // the event's JSON
    std::chrono::steady_clock::time_point queued_at;
  };
  using Clock = std::chrono::steady_clock;

  void Loop();
  // Drops what is over the bounds (under mu_).
  void DropOverBounds(Clock::time_point now);
  // Writes `batch` and reads its replies; the events never written go back
  // to the front of the queue. False when the connection is gone.
  bool Publish(std::vector<Pending>& batch);
  // An open connection (the kept one when it looks alive); null while Redis
  // cannot be reached.
  redis::Connection* Connected();
  void NoteOutage(const std::string& cause);
  void NoteRecovery();
  // After an outage: false while no relay has subscribed again (within
  // relay_wait); the events then wait a little longer.
  bool RelaysBack();

  const redis::Address address_;
  logging::Logger logger_;
  const BufferedPublisherOptions options_;

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Pending> queue_;  // guarded by mu_
  BufferedPublisherStats stats_;  // guarded by mu_ (queued computed on read)
  bool stopping_ = false;         // guarded by mu_
  Clock::time_point stop_deadline_{};
  Clock::time_point last_drop_log_{};  // guarded by mu_
  uint64_t dropped_since_log_ = 0;     // guarded by mu_

  // Owned by the draining thread.
  std::unique_ptr<redis::Connection> conn_;
  bool in_outage_ = false;
  Clock::time_point last_outage_log_{};
  uint64_t outage_failures_ = 0;
  std::optional<Clock::time_point> await_relays_until_;

  std::thread thread_;  // declared last: started once the rest exists
};

}  // namespace korvane::realtime

// Session notices between the instances of database mode, over Redis
// publish/subscribe.
//
// The protocol. Every instance subscribes to the Redis channel
// kSessionsChannel ("korvane:sessions") and publishes there, after the
// database has the change, one message per domain::SessionNotice: a JSON
// object
//
//   {"kind":"session","user":"usr_...","session":"ses_..."}   one session ended ("user" may be "")
//   {"kind":"user_sessions","user":"usr_...","session":"ses_..."}
//                                      every session of the user ended except "session" ("" for none)
//   {"kind":"user","user":"usr_..."}   the user's record changed
//
// Ids are at most kMaxIdBytes bytes; anything else is logged and skipped.
// A receiver drops what it keeps about the named sessions and record and
// closes the event streams of the ended sessions. Every message can be
// applied any number of times and in any order (it only drops and closes),
// so an instance that hears its own messages again changes nothing. The
// announcing instance applies the notice itself before it publishes, so its
// own next request never sees the old state.
//
// Delivery is at most once: Redis keeps nothing for a subscriber that is
// away. The receivers therefore trust their caches only while subscribed:
// a lost subscription empties and bypasses the cache until it is back, and
// every cached entry expires on its own after a few seconds in any case
// (service::SessionCache). Streams of ended sessions on an instance that
// missed the message stay open until their client disconnects or the
// session's own end.
//
// Publishing never blocks the request that revokes: notices queue (at most
// kMaxPendingNotices) for a thread of the announcer's own, with its own
// Redis connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "pkg/context/context.h"
#include "pkg/logging/logger.h"
#include "pkg/redis/address.h"
#include "pkg/redis/client.h"
#include "pkg/redis/subscription.h"
#include "services/korvane/internal/port/session_announcer.h"

namespace korvane::adapter::redis {

inline constexpr std::string_view kSessionsChannel = "korvane:sessions";
inline constexpr size_t kMaxIdBytes = 64;
inline constexpr size_t kMaxPendingNotices = 4096;

// The message of a notice, and back; decoding fails on anything the
// protocol does not allow.
std::string EncodeNotice(const domain::SessionNotice& notice);
Result<domain::SessionNotice> DecodeNotice(std::string_view message);

class SessionAnnouncer final : public port::SessionAnnouncer {
 public:
  // Applies every notice to `local` (this instance) at once and publishes
  // it for the others. The logger gains component "session_announcer".
  SessionAnnouncer(const korvane::redis::Address& address, std::shared_ptr<port::SessionAnnouncer> local,
                   logging::Logger logger);
  // Ends the thread; notices not yet published are dropped.
  ~SessionAnnouncer() override;
  SessionAnnouncer(const SessionAnnouncer&) = delete;
  SessionAnnouncer& operator=(const SessionAnnouncer&) = delete;

  void Announce(const domain::SessionNotice& notice) override;

 private:
  void Loop();

  korvane::redis::Client client_;
  std::shared_ptr<port::SessionAnnouncer> local_;
  logging::Logger logger_;
  std::mutex mu_;
  std::condition_variable wanted_;
  std::deque<std::string> pending_;  // guarded by mu_
  bool stop_ = false;                // guarded by mu_
  std::thread thread_;               // declared last: started once the rest exists
};

// The receiving side, on the caller's thread until `ctx` ends (then the
// context's error): every valid message goes to `apply`; `listening` hears
// true on every confirmed subscription and false on every loss, so that a
// cache serves only while notices can arrive.
Error RunSessionSubscriber(const Context& ctx, const korvane::redis::Address& address,
                           const std::function<void(const domain::SessionNotice&)>& apply,
                           const std::function<void(bool)>& listening, const logging::Logger& logger,
                           korvane::redis::SubscriptionOptions options = {});

}  // namespace korvane::adapter::redis

// Session notices between instances over a real Redis: the wire form, and
// two instances whose caches and streams follow each other's notices.
#include "services/korvane/internal/adapter/redis/session_announcer.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "pkg/http/testing/recorder.h"
#include "pkg/realtime/hub.h"
#include "pkg/redis/address.h"
#include "services/korvane/internal/service/local_session_announcer.h"
#include "services/korvane/internal/service/session_cache.h"
#include "test/support/eventually.h"
#include "test/support/shared_servers.h"

namespace korvane::adapter::redis {
namespace {

using domain::SessionID;
using domain::SessionNotice;
using domain::UserID;
using Kind = SessionNotice::Kind;

// Sends each kind through encoding and decoding, with kUserSessionsRevoked both sparing a session
// and sparing none, then feeds DecodeNotice messages that each break one rule.
TEST(SessionNoticeWire, RoundTripsAndRefusesWhatTheProtocolDoesNotAllow) {
  const SessionNotice notices[] = {
      {.kind = Kind::kSessionRevoked, .user_id = UserID(), .session_id = SessionID("ses_1")},
      {.kind = Kind::kUserSessionsRevoked, .user_id = UserID("usr_1"), .session_id = SessionID("ses_2")},
      {.kind = Kind::kUserSessionsRevoked, .user_id = UserID("usr_1"), .session_id = SessionID()},
      {.kind = Kind::kUserChanged, .user_id = UserID("usr_1"), .session_id = SessionID()},
  };
  for (const SessionNotice& notice : notices) {
    const std::string wire = EncodeNotice(notice);
    auto back = DecodeNotice(wire);
    ASSERT_TRUE(back) << wire << ": " << back.error().message();
    EXPECT_EQ(back->kind, notice.kind) << wire;
    EXPECT_EQ(back->user_id, notice.user_id) << wire;
    EXPECT_EQ(back->session_id, notice.session_id) << wire;
  }
  // 65 bytes, one over the limit, inside an otherwise valid message, so that only the length can
  // be the reason for refusal.
  const std::string too_long(kMaxIdBytes + 1, 'a');
  // The cases are: no JSON, no object, no kind, an unknown kind, a missing session, a missing
  // user, an id that is a number, and an id that is too long.
  for (const std::string& bad : {std::string("not json"), std::string("[]"), std::string(R"({"user":"usr_1"})"),
                                std::string(R"({"kind":"everything","user":"usr_1"})"),
                                std::string(R"({"kind":"session","user":"usr_1"})"),
                                std::string(R"({"kind":"user_sessions","session":"ses_1"})"),
                                std::string(R"({"kind":"user","user":7})"),
                                R"({"kind":"user","user":")" + too_long + R"("})"}) {
    EXPECT_FALSE(DecodeNotice(bad)) << bad;
  }
}

// One service instance as far as session notices go: its hub, its cache
// (entries that never expire on their own) and its announcer.
struct Instance {
  // Members are built in declaration order: `local` needs the hub and the cache, and `announcer`
  // needs `local`. The subscriber starts in the body, when `listening` and `stop` are initialised
  // too.
  explicit Instance(const korvane::redis::Address& address)
      : hub(std::make_shared<realtime::SSEHub>(logging::Logger())),
        cache(std::make_shared<service::SessionCache>(service::SessionCacheOptions{.ttl = std::chrono::hours(1)})),
        local(std::make_shared<service::LocalSessionAnnouncer>(hub, cache)),
        announcer(address, local, logging::Logger()) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    stop = cancel;
    // `ctx` and `address` are copied because they end with the constructor while the thread runs
    // on.
    subscriber = std::thread([this, ctx, address] {
      (void)RunSessionSubscriber(
          ctx, address, [&](const SessionNotice& n) { local->Announce(n); },
          [&](bool on) {
            // The cache is told first, so a test that sees `listening` true knows the cache has
            // been switched on.
            cache->SetListening(on);
            listening = on;
          },
          logging::Logger());
    });
  }
  // Cancelling makes RunSessionSubscriber return; without it the join would wait forever. Joining
  // here, before the members are destroyed, keeps the thread from using them afterwards.
  ~Instance() {
    stop();
    subscriber.join();
  }

  std::shared_ptr<realtime::SSEHub> hub;
  std::shared_ptr<service::SessionCache> cache;
  std::shared_ptr<service::LocalSessionAnnouncer> local;
  SessionAnnouncer announcer;
  // Atomic because the subscriber thread writes it while the test polls it.
  std::atomic<bool> listening = false;
  std::function<void()> stop;
  std::thread subscriber;
};

// Expires a day ahead, so expiry cannot be why a session disappears from the cache during the
// test.
domain::Session LiveSession(const char* id, const char* user) {
  return domain::Session{.id = SessionID(id),
                         .user_id = UserID(user),
                         .expires_at = domain::SystemNow() + std::chrono::hours(24)};
}

// Fills the cache and opens a stream on `b` but announces only through `a`, so any effect on `b`
// must have come through Redis.
TEST(SessionNotices, ARevocationOnOneInstanceDropsTheOthersCacheAndClosesItsStreams) {
  auto redis = testsupport::SharedRedis();
  ASSERT_TRUE(redis) << redis.error().message();
  auto address = korvane::redis::ParseURL((*redis)->URL());
  ASSERT_TRUE(address);
  Instance a(*address);
  Instance b(*address);
  // Redis keeps nothing for an absent subscriber, so a notice published before `b` is subscribed
  // would be lost and the test would fail.
  ASSERT_TRUE(testsupport::Eventually([&] { return a.listening && b.listening; }));

  b.cache->PutSession(LiveSession("ses_ann1", "usr_ann"), b.cache->Generation());
  b.cache->PutSession(LiveSession("ses_ann2", "usr_ann"), b.cache->Generation());
  b.cache->PutUser(domain::User{.id = UserID("usr_ann"), .email = "ann@example.com"}, b.cache->Generation());
  // Proves that the session is served before the notice, so its later absence means something.
  ASSERT_TRUE(b.cache->Session(SessionID("ses_ann1")));
  auto stream = std::make_shared<http::testing::RecordedStream>();
  // The stream is tied to ses_ann1, the session revoked below.
  b.hub->Register("user:usr_ann", stream, {.user_id = "usr_ann", .session_id = "ses_ann1"});

  a.announcer.Announce({.kind = Kind::kSessionRevoked, .user_id = UserID("usr_ann"), .session_id = SessionID("ses_ann1")});
  // Publishing and receiving happen on other threads, so the effect is polled for.
  EXPECT_TRUE(testsupport::Eventually([&] { return !b.cache->Session(SessionID("ses_ann1")); }))
      << "the other instance's cache drops the session";
  EXPECT_TRUE(testsupport::Eventually([&] { return stream->Closed(); })) << "and closes its stream";
  // Means something only after the waits above have shown that `b` applied the notice.
  EXPECT_TRUE(b.cache->Session(SessionID("ses_ann2"))) << "the other session stays";

  // Names no session: only the cached user record may go, and ses_ann2 must survive.
  a.announcer.Announce({.kind = Kind::kUserChanged, .user_id = UserID("usr_ann")});
  EXPECT_TRUE(testsupport::Eventually([&] { return !b.cache->User(UserID("usr_ann")); }));
  EXPECT_TRUE(b.cache->Session(SessionID("ses_ann2")));
}

}  // namespace
}  // namespace korvane::adapter::redis

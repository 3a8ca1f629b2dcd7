// The session cache on its own: what it serves, what a notice drops, and
// the reads that raced with a notice.
#include "services/korvane/internal/service/session_cache.h"

#include <gtest/gtest.h>

namespace korvane::service {
namespace {

using namespace domain;
using std::chrono::seconds;

// The cache holds three entries of each kind for five seconds and reads the time from now_, so a
// test ages entries by moving now_ instead of waiting.
class SessionCacheTest : public ::testing::Test {
 protected:
  // A new cache is not listening and would keep nothing that is put into it.
  void SetUp() override { cache_.SetListening(true); }

  Session Live(const char* id, const char* user) {
    return Session{.id = SessionID(id), .user_id = UserID(user), .expires_at = now_ + seconds(60)};
  }
  // Takes the generation at the moment of storing, so these puts never count as outdated.
  void Put(const Session& s) { cache_.PutSession(s, cache_.Generation()); }

  Time now_ = SystemNow();
  SessionCache cache_{SessionCacheOptions{.ttl = seconds(5), .max_entries = 3, .clock = [this] { return now_; }}};
};

TEST_F(SessionCacheTest, ServesLiveSessionsUntilTheirLifetimeOrTheirEnd) {
  Put(Live("s1", "ann"));
  Session revoked = Live("s2", "ann");
  revoked.revoked_at = now_;
  Put(revoked);
  ASSERT_TRUE(cache_.Session(SessionID("s1")));
  EXPECT_FALSE(cache_.Session(SessionID("s2"))) << "only active sessions are kept";
  // Exactly the ttl, with 55 seconds of the session's own life left, so the entry's age alone
  // makes the lookup fail.
  now_ += seconds(5);
  EXPECT_FALSE(cache_.Session(SessionID("s1"))) << "past the cache's lifetime";

  Session ending = Live("s3", "ann");
  ending.expires_at = now_ + seconds(1);
  Put(ending);
  // The entry is one second old and still fresh; here it is the session's own expiry that ends it.
  now_ += seconds(1);
  EXPECT_FALSE(cache_.Session(SessionID("s3"))) << "past the session's end";
}

TEST_F(SessionCacheTest, NoticesDropWhatTheyEnded) {
  Put(Live("a1", "ann"));
  Put(Live("a2", "ann"));
  Put(Live("b1", "bob"));
  cache_.PutUser(User{.id = UserID("ann")}, cache_.Generation());

  // A changed account drops the user record but leaves the user's sessions in place.
  cache_.Apply({.kind = SessionNotice::Kind::kUserChanged, .user_id = UserID("ann")});
  EXPECT_FALSE(cache_.User(UserID("ann")));
  EXPECT_TRUE(cache_.Session(SessionID("a1")));

  cache_.Apply({.kind = SessionNotice::Kind::kSessionRevoked, .session_id = SessionID("a1")});
  EXPECT_FALSE(cache_.Session(SessionID("a1")));
  EXPECT_TRUE(cache_.Session(SessionID("a2")));

  Put(Live("a1", "ann"));  // (as if read again)
  // Of ann's sessions only a2, named in the notice, survives; bob's belongs to another user and is
  // untouched.
  cache_.Apply({.kind = SessionNotice::Kind::kUserSessionsRevoked, .user_id = UserID("ann"), .session_id = SessionID("a2")});
  EXPECT_FALSE(cache_.Session(SessionID("a1")));
  EXPECT_TRUE(cache_.Session(SessionID("a2"))) << "the kept session stays";
  EXPECT_TRUE(cache_.Session(SessionID("b1")));
}

TEST_F(SessionCacheTest, AReadThatRacedWithANoticeIsNotKept) {
  const uint64_t before = cache_.Generation();
  cache_.Apply({.kind = SessionNotice::Kind::kSessionRevoked, .session_id = SessionID("s1")});
  cache_.PutSession(Live("s1", "ann"), before);  // read before the revocation, stored after
  EXPECT_FALSE(cache_.Session(SessionID("s1")));
  // The counter is shared by both kinds, so a notice about a session also turns away a user record
  // read before it.
  cache_.PutUser(User{.id = UserID("ann")}, before);
  EXPECT_FALSE(cache_.User(UserID("ann")));
}

TEST_F(SessionCacheTest, ServesNothingWhileNoticesCannotArriveAndStaysBounded) {
  Put(Live("s1", "ann"));
  cache_.SetListening(false);
  EXPECT_FALSE(cache_.Session(SessionID("s1")));
  // Offered with the current generation, so it is the listening flag that refuses it.
  Put(Live("s1", "ann"));
  EXPECT_FALSE(cache_.Session(SessionID("s1")));
  cache_.SetListening(true);
  EXPECT_FALSE(cache_.Session(SessionID("s1"))) << "what was kept before the gap is gone";

  // The fourth put finds three entries, none of them stale, so the map is emptied and s4 is left
  // alone. The checks below are looser: at most three kept, the newest among them.
  for (const char* id : {"s1", "s2", "s3", "s4"}) Put(Live(id, "ann"));
  int kept = 0;
  for (const char* id : {"s1", "s2", "s3", "s4"}) kept += cache_.Session(SessionID(id)).has_value();
  EXPECT_LE(kept, 3);
  EXPECT_TRUE(cache_.Session(SessionID("s4"))) << "the newest is kept";
}

}  // namespace
}  // namespace korvane::service

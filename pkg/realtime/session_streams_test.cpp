// Streams that belong to sessions: which ones each revocation closes, and
// the close at the session's own end.
#include "pkg/realtime/session_streams.h"

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "pkg/http/testing/recorder.h"
#include "test/support/eventually.h"

namespace korvane::realtime {
namespace {

using http::testing::RecordedStream;

// Ann holds four of the five streams and bob one, so each call below can be checked by which
// streams it closes and which it leaves.
TEST(SessionStreams, RevocationsCloseTheStreamsOfEndedSessionsOnly) {
  auto a1 = std::make_shared<RecordedStream>();         // ann, session 1
  auto a1_again = std::make_shared<RecordedStream>();   // ann, session 1, a second stream
  auto a2 = std::make_shared<RecordedStream>();         // ann, session 2
  auto a_no_session = std::make_shared<RecordedStream>();  // ann, a token without a session
  auto b1 = std::make_shared<RecordedStream>();         // bob
  SessionStreams streams;
  streams.Add({.user_id = "ann", .session_id = "s1"}, a1);
  streams.Add({.user_id = "ann", .session_id = "s1"}, a1_again);
  streams.Add({.user_id = "ann", .session_id = "s2"}, a2);
  streams.Add({.user_id = "ann"}, a_no_session);
  streams.Add({.user_id = "bob", .session_id = "s3"}, b1);
  EXPECT_EQ(streams.Count(), 5u);

  // Session s1 holds two streams, so both must close and the five followed become three: a2,
  // a_no_session and b1. The checks run right after the call without polling, so the close has to
  // happen before CloseSession returns.
  streams.CloseSession("s1");
  EXPECT_TRUE(a1->Closed());
  EXPECT_TRUE(a1_again->Closed());
  EXPECT_FALSE(a2->Closed());
  EXPECT_EQ(streams.Count(), 3u) << "closed streams are forgotten";

  // Of ann's two remaining streams only a2 carries s2. That leaves a2 and b1 followed.
  streams.CloseUser("ann", "s2");
  EXPECT_FALSE(a2->Closed()) << "the kept session's stream stays";
  EXPECT_TRUE(a_no_session->Closed()) << "a stream without a session is no session that was kept";
  EXPECT_FALSE(b1->Closed());

  streams.CloseUser("ann");
  EXPECT_TRUE(a2->Closed());
  EXPECT_FALSE(b1->Closed());
  // Ids that match nothing must not change the count: b1 is still the one stream followed.
  streams.CloseSession("unknown");
  streams.CloseUser("nobody");
  EXPECT_EQ(streams.Count(), 1u);
}

TEST(SessionStreams, AStreamClosesWhenItsSessionEnds) {
  const auto now = std::chrono::system_clock::now();
  auto ending = std::make_shared<RecordedStream>();
  auto later = std::make_shared<RecordedStream>();
  auto gone = std::make_shared<RecordedStream>();
  SessionStreams streams;
  // The deadlines lie 50 ms ahead, an hour ahead and one second back. The past one is added last,
  // so it must be acted on even though later deadlines are already waiting.
  streams.Add({.user_id = "ann", .session_id = "s1", .session_ends = now + std::chrono::milliseconds(50)}, ending);
  streams.Add({.user_id = "ann", .session_id = "s2", .session_ends = now + std::chrono::hours(1)}, later);
  streams.Add({.user_id = "ann", .session_id = "s3", .session_ends = now - std::chrono::seconds(1)}, gone);
  // These closes come from the expiry thread, so the test has to poll for them.
  EXPECT_TRUE(testsupport::Eventually([&] { return ending->Closed() && gone->Closed(); }));
  EXPECT_FALSE(later->Closed());
  EXPECT_EQ(streams.Count(), 1u);
}

TEST(SessionStreams, CallbacksOutliveTheObject) {
  auto stream = std::make_shared<RecordedStream>();
  {
    SessionStreams streams;
    // The far deadline starts the expiry thread, so leaving the scope also has to stop and join a
    // thread whose next deadline is an hour away.
    streams.Add({.user_id = "ann", .session_id = "s1", .session_ends = std::chrono::system_clock::now() +
                                                                     std::chrono::hours(1)},
                stream);
  }
  stream->Close();  // must not touch the destroyed object
  EXPECT_TRUE(stream->Closed());
}

}  // namespace
}  // namespace korvane::realtime

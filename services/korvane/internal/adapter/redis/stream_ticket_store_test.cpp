// Stream tickets in a real Redis: the key and value other instances read,
// the lifetime Redis enforces, and the single take.
#include "services/korvane/internal/adapter/redis/stream_ticket_store.h"

#include <gtest/gtest.h>

#include "pkg/httperror/http_error.h"
#include "pkg/redis/address.h"
#include "pkg/redis/connection.h"
#include "test/support/shared_servers.h"

namespace korvane::adapter::redis {
namespace {

using std::chrono::milliseconds;

TEST(StreamTicketWire, RoundTripsAndRefusesWhatTheProtocolDoesNotAllow) {
  // The trailing 123 ms show that the expiry keeps its milliseconds on the way through JSON.
  const domain::StreamTicket ticket{.user_id = domain::UserID("usr_1"),
                                    .session_id = domain::SessionID("ses_1"),
                                    .channel = "channel:general",
                                    .expires_at = domain::Time(milliseconds(1'765'000'000'123))};
  auto back = DecodeTicket(EncodeTicket(ticket));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->user_id, ticket.user_id);
  EXPECT_EQ(back->session_id, ticket.session_id);
  EXPECT_EQ(back->channel, ticket.channel);
  EXPECT_EQ(back->expires_at, ticket.expires_at);
  // In turn: text that is no JSON, JSON that is no object, a missing expiry, a number in place of
  // the user id, and a string in place of the expiry.
  for (const std::string bad : {"not json", "[]", R"({"user":"usr_1","session":"ses_1","channel":"channel:x"})",
                                R"({"user":7,"session":"ses_1","channel":"channel:x","expiresAt":1})",
                                R"({"user":"usr_1","session":"ses_1","channel":"channel:x","expiresAt":"soon"})"}) {
    EXPECT_FALSE(DecodeTicket(bad)) << bad;
  }
}

TEST(RedisStreamTicketStore, FilesUnderTheDigestKeyForTheTicketsLifetimeAndHandsItOutOnce) {
  auto server = testsupport::SharedRedis();
  ASSERT_TRUE(server) << server.error().message();
  auto address = korvane::redis::ParseURL((*server)->URL());
  ASSERT_TRUE(address);
  const domain::Time now = domain::SystemNow();
  // A clock frozen at `now` makes the lifetime sent to Redis exactly 30,000 ms, however long the
  // set-up took.
  StreamTicketStore store(*address, [now] { return now; });
  const std::string key(64, 'a');
  ASSERT_FALSE(store.Put(Context(), key,
                         {.user_id = domain::UserID("usr_1"),
                          .session_id = domain::SessionID("ses_1"),
                          .channel = "user:usr_1",
                          .expires_at = now + std::chrono::seconds(30)}));

  // A separate plain connection spells the key out in full, so a change to the prefix that other
  // instances rely on fails here.
  auto raw = korvane::redis::Connection::Open(*address, milliseconds(2000));
  ASSERT_TRUE(raw);
  auto ttl = (*raw)->Command({"PTTL", "korvane:stream-ticket:" + key});
  ASSERT_TRUE(ttl);
  // Redis has been counting down since the SET, so the value may be below 30,000; the lower bound
  // leaves five seconds for a slow run.
  EXPECT_GT(ttl->integer, 25'000);
  EXPECT_LE(ttl->integer, 30'000);

  auto taken = store.Take(Context(), key);
  ASSERT_TRUE(taken && taken->has_value());
  EXPECT_EQ((*taken)->session_id, domain::SessionID("ses_1"));
  // The second take succeeds but holds an empty optional: a spent ticket is an answer, not an
  // error.
  auto again = store.Take(Context(), key);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->has_value());

  // A value that is not a ticket opens nothing.
  ASSERT_TRUE((*raw)->Command({"SET", "korvane:stream-ticket:" + key, "garbage"}));
  // Decoding fails inside Take, yet the call itself succeeds with no ticket.
  auto garbage = store.Take(Context(), key);
  ASSERT_TRUE(garbage);
  EXPECT_FALSE(garbage->has_value());
}

TEST(RedisStreamTicketStore, AnUnreachableRedisIsAnOutageNotARefusal) {
  auto address = korvane::redis::ParseURL("redis://127.0.0.1:1");
  ASSERT_TRUE(address);
  // Building the store reports no failure even though nothing should be listening on port 1; the
  // error comes from the first command.
  StreamTicketStore store(*address);
  auto taken = store.Take(Context(), std::string(64, 'b'));
  ASSERT_FALSE(taken);
  // AnswerFor finds the HTTP answer that Take attached to the Redis failure.
  const httperror::HTTPError* answer = httperror::AnswerFor(taken.error());
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->status(), 503);
}

}  // namespace
}  // namespace korvane::adapter::redis

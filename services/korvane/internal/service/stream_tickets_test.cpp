#include "services/korvane/internal/service/stream_tickets.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "services/korvane/internal/adapter/memory/stream_ticket_store.h"
#include "test/support/fake_clock.h"

namespace korvane::service {
namespace {

using std::chrono::seconds;

struct Fixture {
  testsupport::FakeClock clock;
  std::shared_ptr<adapter::memory::StreamTicketStore> store =
      std::make_shared<adapter::memory::StreamTicketStore>(clock.AsClock());
  StreamTickets tickets{store, clock.AsClock()};

  std::string Issue(std::string_view channel = "channel:general") {
    auto issued = tickets.Issue(Context(), domain::UserID("usr_1"), domain::SessionID("ses_1"), channel);
    EXPECT_TRUE(issued);
    return issued ? issued->ticket : "";
  }
  bool Redeems(std::string_view ticket, std::string_view channel = "channel:general") {
    auto redeemed = tickets.Redeem(Context(), ticket, channel);
    EXPECT_TRUE(redeemed);
    return redeemed && redeemed->has_value();
  }
};

TEST(StreamTicketsTest, ATicketOpensOnceForItsUserSessionAndChannel) {
  Fixture f;
  auto issued = f.tickets.Issue(Context(), domain::UserID("usr_1"), domain::SessionID("ses_1"), "user:usr_1");
  ASSERT_TRUE(issued);
  EXPECT_EQ(issued->ticket.size(), 32u) << "128 bits as hexadecimal";
  EXPECT_EQ(issued->expires_at, f.clock.now + seconds(30));
  EXPECT_NE(f.Issue(), f.Issue());

  auto redeemed = f.tickets.Redeem(Context(), issued->ticket, "user:usr_1");
  ASSERT_TRUE(redeemed && redeemed->has_value());
  EXPECT_EQ((*redeemed)->user_id, domain::UserID("usr_1"));
  EXPECT_EQ((*redeemed)->session_id, domain::SessionID("ses_1"));
  EXPECT_FALSE(f.Redeems(issued->ticket, "user:usr_1")) << "spent";
}

TEST(StreamTicketsTest, ExpiredOtherChannelUnknownAndMalformedTicketsOpenNothing) {
  Fixture f;
  const std::string live = f.Issue();
  f.clock.now += seconds(29);
  EXPECT_TRUE(f.Redeems(live)) << "still live just before its end";

  const std::string old = f.Issue();
  f.clock.now += seconds(30);
  EXPECT_FALSE(f.Redeems(old)) << "expired";

  // Offered for another channel, a ticket is spent all the same.
  const std::string general = f.Issue();
  EXPECT_FALSE(f.Redeems(general, "channel:personas"));
  EXPECT_FALSE(f.Redeems(general));

  const std::string bads[] = {"", "0123456789abcdef0123456789abcdef", "not-a-ticket",
                              "0123456789ABCDEF0123456789ABCDEF", live.substr(1)};
  for (const std::string& bad : bads) {
    EXPECT_FALSE(f.Redeems(bad)) << bad;
  }
}

TEST(StreamTicketsTest, TheStoreKeepsDigestsOnlyAndForgetsExpiredTickets) {
  Fixture f;
  const std::string ticket = f.Issue();
  EXPECT_EQ(StreamTickets::KeyOf(ticket).size(), 64u);
  auto taken = f.store->Take(Context(), ticket);
  ASSERT_TRUE(taken);
  EXPECT_FALSE(taken->has_value()) << "not filed under the ticket itself";
  EXPECT_TRUE(f.Redeems(ticket));

  for (int i = 0; i < 5; i++) f.Issue();
  EXPECT_EQ(f.store->Size(), 5u);
  f.clock.now += seconds(31);
  f.Issue();
  EXPECT_EQ(f.store->Size(), 1u) << "the expired ones are dropped when the next is filed";
}

TEST(StreamTicketsTest, OfManyConcurrentUsesExactlyOneOpens) {
  Fixture f;
  for (int round = 0; round < 20; round++) {
    const std::string ticket = f.Issue();
    std::atomic<int> opened{0};
    std::vector<std::thread> users;
    for (int i = 0; i < 8; i++) {
      users.emplace_back([&] {
        auto redeemed = f.tickets.Redeem(Context(), ticket, "channel:general");
        if (redeemed && redeemed->has_value()) opened++;
      });
    }
    for (auto& t : users) t.join();
    EXPECT_EQ(opened.load(), 1);
  }
}

}  // namespace
}  // namespace korvane::service

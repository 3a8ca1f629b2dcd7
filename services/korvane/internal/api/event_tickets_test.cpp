// Stream tickets through the real route table over sockets: a browser's
// EventSource opens its stream with a ticket instead of the bearer header.
// A ticket opens one stream, on its channel, as its user and session,
// within its lifetime; every other use is answered like a missing token,
// and the ticket never reaches a log line. (Across instances: test/e2e.)
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/logging/sinks.h"
#include "services/korvane/internal/api/handlers/event_ticket_handler.h"
#include "services/korvane/internal/api/route_table_fixture.h"

namespace korvane::api {
namespace {

using nlohmann::json;
using namespace api::testing;
using namespace std::chrono_literals;

// Starts one server for the whole suite and drives it over real connections. A test makes fresh
// accounts with NewAccount, gets a ticket through AskTicket or Ticket, and spends it through Open,
// which keeps the stream, or through Call, which only looks at the answer. The repositories, the
// hub, the log sink and the tickets' clock offset are shared by the tests, so each test works with
// accounts of its own and any change to skew_ has to be undone before the next ticket is used.
class EventTicketsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    logs_ = std::make_shared<logging::MemorySink>();
    hub_ = std::make_shared<realtime::SSEHub>(logging::Logger());
    // Cost 4 is the lowest bcrypt accepts; it keeps the many registrations of the suite quick.
    auto users = *adapter::memory::NewUserRepository({}, {.bcrypt_cost = 4});
    // The credential store and the auth service must hold this same repository, or a logout in one
    // would not be seen by the other.
    auto sessions = std::make_shared<adapter::memory::SessionRepository>();
    auth_ = std::make_shared<service::AuthService>(
        users, sessions, std::make_shared<adapter::memory::CredentialStore>(users, sessions),
        std::make_shared<adapter::memory::AuthCodeRepository>(), std::make_shared<adapter::memory::AttemptBudget>(),
        std::make_shared<RecordingEmailSender>(), true, kSecret, logging::Logger(),
        service::AuthServiceOptions{.bcrypt_cost = 4,
                                    .announcer = std::make_shared<service::LocalSessionAnnouncer>(hub_, nullptr)});
    // Tickets on a clock the tests move forward.
    domain::Clock clock = [] { return std::chrono::system_clock::now() + std::chrono::seconds(skew_.load()); };
    Dependencies deps = InMemoryDependencies(auth_, hub_);
    // The store and the service get the same clock, so moving skew_ shifts both together and
    // neither falls back to real time.
    deps.stream_tickets = std::make_shared<const service::StreamTickets>(
        std::make_shared<adapter::memory::StreamTicketStore>(clock), clock);
    app::Settings settings = LocalSettings();
    // Debug lets the most detailed lines into the sink, so the search for leaked tickets covers
    // them too.
    settings.logging.level = "debug";
    app_ = new app::App("korvane", settings, {app::WithLogOutput(logs_)});
    ASSERT_FALSE(RegisterRoutes(*app_, deps));
    // The helpers ask app_ for its port, so nothing may be sent before Start has succeeded.
    ASSERT_FALSE(app_->Start());
  }
  static void TearDownTestSuite() {
    auto [ctx, cancel] = WithTimeout(Context(), std::chrono::seconds(5));
    (void)app_->Shutdown(ctx);  // nothing to do about a slow shutdown in a test
    cancel();
    // Deleted only once Shutdown has returned; the context above bounds that wait to five seconds.
    delete app_;
    auth_.reset();
  }

  struct Account {
    std::string id{};
    std::string token{};
  };
  // A fresh account, signed in from its own client address.
  static Account NewAccount() {
    // The counter runs on across tests because the user repository does: a repeated email would
    // collide with an earlier account. With n = 1 the mailbox is ticket1 and the last octet of the
    // client address is 1, so n has to stay within 255.
    static std::atomic<int> next{1};
    const int n = next++;
    Reply r = CallAt(app_->Port(), "POST", "/auth/register",
                     json{{"email", fmt::format("ticket{}@example.com", n)}, {"password", kPassword}}.dump(), "",
                     fmt::format("198.51.100.{}", n));
    EXPECT_EQ(r.status, 201) << r.text;
    // EXPECT records the failure but goes on, so an empty account is returned instead of reading
    // fields that an error reply does not have.
    if (r.status != 201) return {};
    return {r.body["data"]["user"]["id"], r.body["data"]["token"]};
  }
  static Reply Call(std::string_view method, std::string_view path, std::string_view body, std::string_view token) {
    return CallAt(app_->Port(), method, path, body, token);
  }
  // Hands back the raw reply, for tests that expect a refusal; Ticket below is for those that need
  // a ticket to go on with.
  static Reply AskTicket(const Account& a, std::string_view channel) {
    return Call("POST", "/events/ticket", json{{"channel", channel}}.dump(), a.token);
  }
  static std::string Ticket(const Account& a, std::string_view channel) {
    Reply r = AskTicket(a, channel);
    EXPECT_EQ(r.status, 201) << r.text;
    return r.status == 201 ? r.body["data"]["ticket"].get<std::string>() : "";
  }
  // Both values go into the query unescaped, so a test can put its own percent escapes on the
  // wire, as the malformed case does.
  static std::string StreamPath(std::string_view channel, std::string_view ticket) {
    return fmt::format("/events?channel={}&ticket={}", channel, ticket);
  }

  // A stream request with no Authorization header, left open when it is
  // answered 200.
  struct Stream {
    http::testing::Connection conn;
    int status = 0;

    // The next event's line, skipping keep-alives; "" when the stream ends.
    std::string NextEvent() {
      // Takes each chunk as one whole event and returns it with its closing blank line. A read
      // error, a timeout included, gives "" as well, so a comparison with the expected text fails
      // instead of hanging.
      for (;;) {
        auto chunk = conn.ReadChunk();
        if (!chunk || chunk->empty()) return "";
        if (chunk->starts_with("data: ")) return *chunk;
      }
    }
    // True when the stream ended before the read timeout.
    bool Ends() {
      // Chunks that still arrive are dropped. An empty chunk is the regular end of a chunked body;
      // a read error also counts as an end unless its message is exactly "read timed out", so this
      // depends on that wording.
      for (;;) {
        auto chunk = conn.ReadChunk();
        if (!chunk) return chunk.error().message() != "read timed out";
        if (chunk->empty()) return true;
      }
    }
  };
  static Stream Open(std::string_view channel, std::string_view ticket) {
    auto conn = http::testing::Connection::Dial(app_->Port(), 5s);
    EXPECT_TRUE(conn) << conn.error().message();
    // Written to the connection by hand, because a Reply holds a complete body and an open
    // stream's body has no end yet.
    EXPECT_FALSE(conn->Send(http::testing::FormatRequest(
        "GET", std::string(kAPIPrefix) + StreamPath(channel, ticket), http::Headers())));
    auto head = conn->ReadResponseHead();
    EXPECT_TRUE(head) << head.error().message();
    // Status 0 means that no response head could be read, which matches neither the 200 nor the
    // 401 the tests look for.
    return Stream{std::move(*conn), head ? head->status : 0};
  }

  static inline app::App* app_ = nullptr;
  static inline std::shared_ptr<logging::MemorySink> logs_;
  static inline std::shared_ptr<realtime::SSEHub> hub_;
  static inline std::shared_ptr<service::AuthService> auth_;
  // Atomic because the server reads it through the clock while a test writes it.
  static inline std::atomic<int> skew_{0};  // seconds the tickets' clock is ahead
};

TEST_F(EventTicketsTest, ATicketOpensOneStreamAsItsUserWithoutTheHeader) {
  Account ann = NewAccount();
  Reply issued = AskTicket(ann, "channel:general");
  ASSERT_EQ(issued.status, 201) << issued.text;
  const std::string ticket = issued.body["data"]["ticket"];
  EXPECT_EQ(ticket.size(), 32u);
  EXPECT_TRUE(issued.body["data"]["expiresAt"].is_string());

  Stream stream = Open("channel:general", ticket);
  ASSERT_EQ(stream.status, 200);
  // Reading the greeting first leaves the chat message as the next event.
  EXPECT_EQ(stream.NextEvent(), "data: {\"type\":\"connected\"}\n\n");
  Reply posted = Call("POST", "/chat/messages", json{{"content", "over a ticket"}}.dump(), ann.token);
  ASSERT_EQ(posted.status, 200) << posted.text;
  EXPECT_NE(stream.NextEvent().find("over a ticket"), std::string::npos);

  // Spent: a second use is answered exactly as a request without a token.
  Reply again = Call("GET", StreamPath("channel:general", ticket), "", "");
  Reply tokenless = Call("GET", "/events?channel=channel:general", "", "");
  EXPECT_EQ(again.status, 401);
  // The whole error object is compared, not just the status, so a spent ticket cannot be told from
  // a missing one.
  EXPECT_EQ(again.body["error"], tokenless.body["error"]);

  // The user's own channel.
  Stream own = Open("user:" + ann.id, Ticket(ann, "user:" + ann.id));
  EXPECT_EQ(own.status, 200);
}

TEST_F(EventTicketsTest, OfConcurrentUsesOfOneTicketExactlyOneOpens) {
  Account ann = NewAccount();
  const std::string ticket = Ticket(ann, "channel:general");
  // Each thread fills only its own slot, so the vector needs no lock; the slots are read after the
  // joins. The streams stay in the vector until the end, so the winner is still held while the
  // results are counted.
  std::vector<std::optional<Stream>> streams(8);
  std::vector<std::thread> users;
  for (size_t i = 0; i < streams.size(); i++) {
    // The index is captured by value, since the loop changes it while the threads run.
    users.emplace_back([&, i] { streams[i].emplace(Open("channel:general", ticket)); });
  }
  for (auto& t : users) t.join();
  int opened = 0, refused = 0;
  for (const auto& s : streams) {
    opened += s->status == 200;
    refused += s->status == 401;
  }
  EXPECT_EQ(opened, 1);
  // One opened and seven refused make up all eight, which rules out any other status, such as a
  // server error or an unread head.
  EXPECT_EQ(refused, 7);
}

TEST_F(EventTicketsTest, TicketsThatOpenNothing) {
  Account ann = NewAccount();
  struct Case {
    const char* name;
    std::string channel;  // the stream asked for
    // A function rather than a string, so that the ticket is issued inside the loop, right before
    // its use and with the clock at its normal time.
    std::function<std::string()> ticket;
    int skew = 0;  // seconds the clock moves before the use
  };
  const Case cases[] = {
      {"another channel's", "channel:personas", [&] { return Ticket(ann, "channel:general"); }},
      {"unknown", "channel:general", [] { return std::string("0123456789abcdef0123456789abcdef"); }},
      {"malformed", "channel:general", [] { return std::string("%00%ff"); }},
      {"empty", "channel:general", [] { return std::string(); }},
      {"expired", "channel:general", [&] { return Ticket(ann, "channel:general"); }, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string ticket = c.ticket();
    // Moved only after the ticket was issued: with the offset already set at issue, the ticket
    // would be just as fresh at its use. The expired case goes 31 seconds ahead, the others 0.
    skew_ = c.skew;
    Reply r = Call("GET", StreamPath(c.channel, ticket), "", "");
    // Put back before the checks, so that later cases and tests start from the normal time.
    skew_ = 0;
    EXPECT_EQ(r.status, 401) << r.text;
    EXPECT_EQ(r.body["error"]["message"], "authentication required");
  }
  // A ticket offered on another channel is spent all the same.
  const std::string general = Ticket(ann, "channel:general");
  EXPECT_EQ(Call("GET", StreamPath("channel:personas", general), "", "").status, 401);
  // This is the ticket's own channel, where an unspent ticket would open a stream; the 401
  // therefore shows that the failed try above used it up.
  EXPECT_EQ(Call("GET", StreamPath("channel:general", general), "", "").status, 401);
}

TEST_F(EventTicketsTest, IssuingFollowsTheStreamsChannelRule) {
  Account ann = NewAccount();
  // Bob is there only to supply a real id that is not the caller's.
  Account bob = NewAccount();
  struct Case {
    std::string channel;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"user:" + bob.id, 403, "forbidden: not your channel"},
      {"user:", 400, "channel must be user:<id> or channel:<id>"},
      {"channel:", 400, "channel must be user:<id> or channel:<id>"},
      {"general", 400, "channel must be user:<id> or channel:<id>"},
      {"channel:Upper", 400, "channel must be user:<id> or channel:<id>"},
      {"", 400, ""},  // the body's validation names the field
      {"channel:x", 201, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    Reply r = AskTicket(ann, c.channel);
    EXPECT_EQ(r.status, c.status) << r.text;
    // An empty message in the table means the text is not checked, as for the empty channel and
    // the accepted one.
    if (!c.message.empty()) {
      EXPECT_EQ(r.body["error"]["message"], c.message);
    }
  }
  EXPECT_EQ(Call("POST", "/events/ticket", json{{"channel", "channel:general"}}.dump(), "").status, 401);
}

TEST_F(EventTicketsTest, ATicketStreamBelongsToTheTicketsSession) {
  // A ticket whose session ended before its use opens nothing.
  Account ann = NewAccount();
  const std::string early = Ticket(ann, "channel:general");
  ASSERT_EQ(Call("POST", "/auth/logout", "", ann.token).status, 204);
  Reply r = Call("GET", StreamPath("channel:general", early), "", "");
  EXPECT_EQ(r.status, 401);
  // Not the "authentication required" of a spent or unknown ticket: this one is still good, and it
  // is its session that is refused.
  EXPECT_EQ(r.body["error"]["message"], "session has been revoked");

  // A stream opened by ticket closes when its session is revoked.
  Account bob = NewAccount();
  Stream stream = Open("user:" + bob.id, Ticket(bob, "user:" + bob.id));
  ASSERT_EQ(stream.status, 200);
  // Waiting for the greeting makes sure the stream is running before the logout, so the end seen
  // below comes from the revocation.
  EXPECT_NE(stream.NextEvent().find("connected"), std::string::npos);
  ASSERT_EQ(Call("POST", "/auth/logout", "", bob.token).status, 204);
  EXPECT_TRUE(stream.Ends());
}

TEST_F(EventTicketsTest, NoLogLineCarriesATicket) {
  Account ann = NewAccount();
  // One ticket takes the accepted path and the other the refused one, since each may log different
  // lines.
  const std::string used = Ticket(ann, "channel:general");
  const std::string refused = Ticket(ann, "channel:general");
  {
    Stream stream = Open("channel:general", used);
    ASSERT_EQ(stream.status, 200);
    EXPECT_NE(stream.NextEvent().find("connected"), std::string::npos);
  }
  EXPECT_EQ(Call("GET", StreamPath("channel:personas", refused), "", "").status, 401);
  const std::string text = logs_->Text();
  // These two finds show that the sink did capture the requests; without them an empty log would
  // pass the checks below.
  EXPECT_NE(text.find("request started"), std::string::npos) << "the requests were logged";
  EXPECT_NE(text.find("SSE client connected"), std::string::npos);
  EXPECT_EQ(text.find(used), std::string::npos);
  EXPECT_EQ(text.find(refused), std::string::npos);
}

TEST_F(EventTicketsTest, TicketsAreLimitedPerUser) {
  Account ann = NewAccount();
  int issued = 0;
  // Asks once more than the limit allows, so the last request of the loop must be the one refused.
  // The account is new, so its count starts at zero.
  for (int i = 0; i < handlers::kStreamTicketsPerMinute + 1; i++) {
    if (AskTicket(ann, "channel:general").status == 201) issued++;
  }
  EXPECT_EQ(issued, handlers::kStreamTicketsPerMinute);
  EXPECT_EQ(AskTicket(ann, "channel:general").status, 429);
  EXPECT_EQ(AskTicket(NewAccount(), "channel:general").status, 201) << "another user has a count of their own";
}

}  // namespace
}  // namespace korvane::api

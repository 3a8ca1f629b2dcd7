// The event endpoint: its refusals, and streams over a real socket from a
// server on an ephemeral port (greeting, events, keep-alive, a client that
// goes away, a client that falls behind, shutdown).
#include "pkg/realtime/sse_handler.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/auth/context.h"
#include "pkg/http/server.h"
#include "pkg/http/testing/client.h"
#include "pkg/http/testing/recorder.h"
#include "pkg/logging/sinks.h"
#include "test/support/eventually.h"

namespace korvane::realtime {
namespace {

using testsupport::Eventually;

using namespace std::chrono_literals;
using http::testing::Connection;
using Json = nlohmann::json;

// Repeats the handler's greeting, which is local to its own source file; a change to the greeting
// has to be made in both places.
constexpr std::string_view kConnected = "data: {\"type\":\"connected\"}\n\n";

// The header "X-User" stands in for the bearer-token check: it names the
// signed-in caller.
void SignIn(http::Request& r) {
  // A missing or empty header leaves the context without a user, which the handler sees as a null
  // caller.
  std::string_view user = r.Header("X-User");
  if (!user.empty()) r.ctx = auth::SetUser(r.ctx, auth::User{.id = std::string(user)});
}

// Each test gets a fresh hub and handler; a server runs only after StartServer. A test that needs
// other hub options calls StartHub again before StartServer, because the server's callback copies
// the handler pointer and would go on using the old handler.
class SSEHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override { StartHub({}); }

  void StartHub(HubOptions options) {
    // The hub comes first and the handler is always rebuilt with it: the handler's constructor
    // reads max_streams_per_user from the hub's options, so a handler kept from before would
    // enforce the old limit.
    hub_ = std::make_shared<SSEHub>(logger_, options);
    handler_ = std::make_shared<SSEHandler>(hub_, logger_);
  }

  void StartServer() {
    http::ServerOptions options;
    options.host = "127.0.0.1";
    options.io_threads = 2;
    options.handler_threads = 2;
    options.logger = logger_;
    server_ = std::make_unique<http::Server>(options, [handler = handler_](http::ResponseWriter& w, http::Request& r) {
      SignIn(r);
      handler->ServeHTTP(w, r);
    });
    // An Error converts to true when it holds a failure, so the ASSERT_FALSE and EXPECT_FALSE
    // checks on errors in these tests expect success.
    ASSERT_FALSE(server_->Listen());
    server_->Start();
  }

  // Opens a stream and reads its head and greeting.
  Connection Open(std::string_view channel, std::string_view user) {
    auto connection = Connection::Dial(server_->Port());
    // The checks in this helper are EXPECTs because GoogleTest's ASSERT macros return without a
    // value and so need a void function.
    EXPECT_TRUE(connection) << connection.error().message();
    http::Headers headers;
    headers.Set("X-User", user);
    EXPECT_FALSE(connection->Send(
        http::testing::FormatRequest("GET", fmt::format("/events?channel={}", channel), headers)));
    auto head = connection->ReadResponseHead();
    EXPECT_TRUE(head && head->status == 200) << (head ? std::to_string(head->status) : head.error().message());
    // Taking the greeting off here means that the caller's first ReadChunk returns whatever
    // follows it.
    auto greeting = connection->ReadChunk();
    EXPECT_TRUE(greeting && *greeting == kConnected);
    return std::move(*connection);
  }

  bool Logged(std::string_view message) const {
    // Every log line is one JSON object, and the message must match exactly, not as a substring.
    for (const auto& line : sink_->Lines()) {
      if (Json::parse(line)["msg"] == message) return true;
    }
    return false;
  }

  std::shared_ptr<logging::MemorySink> sink_ = std::make_shared<logging::MemorySink>();
  // The level has to be Debug because the handler logs "SSE client disconnected" at that level,
  // and a test looks for that line.
  logging::Logger logger_ = logging::New(logging::Config{
      .level = logging::Level::Debug, .format = logging::Format::JSON, .output = sink_, .add_source = false,
      .environment = {}});
  std::shared_ptr<SSEHub> hub_;
  std::shared_ptr<SSEHandler> handler_;
  // Declared last, so it is destroyed first, while the fixture's own pointers to the handler, the
  // hub and the log sink are still in place.
  std::unique_ptr<http::Server> server_;
};

TEST_F(SSEHandlerTest, ChannelRules) {
  // Ids of 64 characters are accepted and those of 65 refused, for both kinds of channel. The
  // strings are named locals because the table keeps only their c_str() pointers, which must stay
  // valid through the loop.
  const std::string longest = std::string(64, 'n');
  const std::string too_long = "/events?channel=channel:" + std::string(65, 'n');
  const std::string longest_target = "/events?channel=channel:" + longest;
  const std::string long_user = "/events?channel=user:" + std::string(65, 'u');
  struct Case {
    const char* target;
    // An empty name means that nobody is signed in.
    const char* user;
    int status;
    const char* body;  // the plain-text answer of a refusal
  } cases[] = {
      {too_long.c_str(), "alice", 400, "channel must be user:<id> or channel:<id>\n"},
      {long_user.c_str(), "alice", 400, "channel must be user:<id> or channel:<id>\n"},
      {"/events?channel=channel:General", "alice", 400, "channel must be user:<id> or channel:<id>\n"},
      {"/events?channel=channel:a/b", "alice", 400, "channel must be user:<id> or channel:<id>\n"},
      {"/events?channel=channel:a%20b", "alice", 400, "channel must be user:<id> or channel:<id>\n"},
      {"/events?channel=user:al%0Aice", "alice", 400, "channel must be user:<id> or channel:<id>\n"},
      {longest_target.c_str(), "alice", 200, ""},
      {"/events?channel=channel:chat_room-2", "alice", 200, ""},
      {"/events?channel=user:usr_0A1b", "usr_0A1b", 200, ""},
      {"/events", "alice", 400, "channel parameter required\n"},
      {"/events?channel=", "alice", 400, "channel parameter required\n"},
      {"/events?channel=user:", "alice", 400, "channel must be user:<id> or channel:<id>\n"},
      {"/events?channel=channel:", "alice", 400, "channel must be user:<id> or channel:<id>\n"},
      {"/events?channel=general", "alice", 400, "channel must be user:<id> or channel:<id>\n"},
      {"/events?channel=User:alice", "alice", 400, "channel must be user:<id> or channel:<id>\n"},
      {"/events?channel=user:bob", "alice", 403, "forbidden: not your channel\n"},
      {"/events?channel=user:alice", "", 403, "forbidden: not your channel\n"},
      {"/events?channel=user:a", "a", 200, ""},
      {"/events?channel=user%3Aalice", "alice", 200, ""},
      {"/events?channel=channel:x", "alice", 200, ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.target);
    // Calls the handler directly with a recorder, so the table needs no server or socket.
    http::Request r = http::testing::NewRequest("GET", tc.target);
    r.headers.Set("X-User", tc.user);
    SignIn(r);
    http::testing::ResponseRecorder w;
    handler_->ServeHTTP(w, r);
    EXPECT_EQ(w.Code(), tc.status);
    if (tc.status != 200) {
      EXPECT_EQ(w.Body(), tc.body);
      EXPECT_EQ(w.Header().Get("Content-Type"), "text/plain; charset=utf-8");
      // A refusal is answered before the handler asks the writer for a stream, so the recorder
      // must have none.
      EXPECT_EQ(w.Stream(), nullptr);
      continue;
    }
    ASSERT_NE(w.Stream(), nullptr);
    EXPECT_EQ(w.Stream()->Text(), kConnected);
    // All cases share one handler and therefore one quota. Closing gives the place back, so
    // alice's accepted cases do not add up toward her limit as the table grows.
    w.Stream()->Close();
  }
  EXPECT_EQ(hub_->ChannelCount("user:bob"), 0u);
}

TEST_F(SSEHandlerTest, OneUserMayHoldOnlySoManyStreams) {
  EXPECT_EQ(HubOptions{}.max_streams_per_user, 16u);
  // With a limit of 2, one stream on her own channel and one on a shared channel fill alice's
  // quota: places are counted per user, not per channel.
  StartHub({.max_streams_per_user = 2});
  StartServer();
  std::vector<Connection> open;
  open.push_back(Open("user:alice", "alice"));
  open.push_back(Open("channel:general", "alice"));

  // Returns the status of one attempt, or 0 when no response head arrives. The connection is
  // local, so a stream that was granted is dropped again on return.
  const auto status_of = [&](std::string_view channel, std::string_view user) {
    auto connection = Connection::Dial(server_->Port());
    EXPECT_TRUE(connection);
    http::Headers headers;
    headers.Set("X-User", user);
    EXPECT_FALSE(connection->Send(
        http::testing::FormatRequest("GET", fmt::format("/events?channel={}", channel), headers)));
    auto answer = connection->ReadResponseHead();
    return answer ? answer->status : 0;
  };
  // Alice's third attempt is written out because the whole answer is read, body included, while
  // status_of reads only the head.
  auto refused = Connection::Dial(server_->Port());
  ASSERT_TRUE(refused);
  http::Headers alice;
  alice.Set("X-User", "alice");
  ASSERT_FALSE(refused->Send(http::testing::FormatRequest("GET", "/events?channel=channel:other", alice)));
  auto third = refused->ReadResponse();
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_EQ(third->status, 429);
  EXPECT_EQ(third->body, "too many open streams\n");
  // The quota is checked before the stream is registered, so the refused attempt must not show up
  // in the channel.
  EXPECT_EQ(hub_->ChannelCount("channel:other"), 0u);

  Connection bob = Open("channel:general", "bob");  // another user is not affected
  // A stream that ends gives its place back.
  open.back().Close();
  // The server notices the closed connection in its own time, so alice may still get 429 at first;
  // the attempt is repeated until the freed place lets her in.
  EXPECT_TRUE(Eventually([&] { return status_of("channel:general", "alice") == 200; }));
}

TEST_F(SSEHandlerTest, WriterThatCannotStreamGets500) {
  // Buffers everything and refuses to become a stream.
  class BufferedWriter final : public http::ResponseWriter {
   public:
    http::Headers& Header() override { return headers; }
    // The first status sticks, as it would on a real response. Had the handler sent a 200 before
    // the stream failed, the test would see 200 and not 500.
    void WriteHeader(int s) override { status = status == 0 ? s : status; }
    void Write(std::string_view data) override { body += data; }
    int Status() const override { return status; }
    http::Headers headers;
    int status = 0;
    std::string body;
  } w;
  // No user is set: a named channel passes the channel check without a caller, so the request gets
  // as far as starting the stream.
  http::Request r = http::testing::NewRequest("GET", "/events?channel=channel:general");
  handler_->ServeHTTP(w, r);
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.body, "streaming not supported\n");
  // The handler has already set the event-stream headers when StartStream fails, so this type
  // shows that they were replaced for the plain-text answer.
  EXPECT_EQ(w.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(hub_->ChannelCount("channel:general"), 0u);
}

TEST_F(SSEHandlerTest, StreamCarriesGreetingThenEventsOfItsChannel) {
  StartServer();
  // The request is sent by hand because Open discards the response head, whose headers are checked
  // here.
  auto connection = Connection::Dial(server_->Port());
  ASSERT_TRUE(connection);
  http::Headers headers;
  headers.Set("X-User", "alice");
  ASSERT_FALSE(connection->Send(http::testing::FormatRequest("GET", "/events?channel=channel:general", headers)));
  auto head = connection->ReadResponseHead();
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->chunked);
  EXPECT_EQ(head->headers.Get("Content-Type"), "text/event-stream");
  EXPECT_EQ(head->headers.Get("Cache-Control"), "no-cache");
  EXPECT_EQ(head->headers.Get("Connection"), "keep-alive");
  EXPECT_EQ(head->headers.Get("X-Accel-Buffering"), "no");
  auto greeting = connection->ReadChunk();
  ASSERT_TRUE(greeting) << greeting.error().message();
  EXPECT_EQ(*greeting, kConnected);
  EXPECT_EQ(hub_->ChannelCount("channel:general"), 1u);
  EXPECT_TRUE(Logged("SSE client connected"));

  Connection mine = Open("user:alice", "alice");
  SSEEvent chat{.type = "chat", .timestamp = std::chrono::sys_days{std::chrono::year{2025} / 1 / 2}, .message = "<hi>"};
  hub_->SendToChannel("channel:general", chat);
  // The chat event was sent first and only to the general channel. If it leaked into alice's own
  // channel, it would be the first chunk read from that stream below, in place of
  // generation_started.
  hub_->SendToUser("alice", SSEEvent{.type = "generation_started", .job_id = "j1"});
  auto event = connection->ReadChunk();
  ASSERT_TRUE(event) << event.error().message();
  EXPECT_EQ(*event, WireFormat(chat));
  EXPECT_EQ(*event, "data: {\"type\":\"chat\",\"timestamp\":\"2025-01-02T00:00:00Z\",\"message\":\"\\u003chi\\u003e\"}\n\n");
  auto own = mine.ReadChunk();
  ASSERT_TRUE(own) << own.error().message();
  EXPECT_TRUE(own->starts_with("data: {\"type\":\"generation_started\",")) << *own;
}

TEST_F(SSEHandlerTest, IdleStreamGetsKeepaliveComments) {
  StartHub({.keepalive = 20ms});
  StartServer();
  Connection connection = Open("channel:general", "alice");
  // Two rounds, because a single comment would not show that the timer starts again after it has
  // fired.
  for (int i = 0; i < 2; ++i) {
    auto chunk = connection.ReadChunk();
    ASSERT_TRUE(chunk) << chunk.error().message();
    EXPECT_EQ(*chunk, ": keepalive\n\n");
  }
}

TEST_F(SSEHandlerTest, ClientThatGoesAwayLeavesTheChannel) {
  StartServer();
  Connection staying = Open("channel:general", "alice");
  {
    // Bob's connection closes at the end of this scope, when its destructor runs.
    Connection leaving = Open("channel:general", "bob");
    EXPECT_EQ(hub_->ChannelCount("channel:general"), 2u);
  }
  // The server learns of the closed socket asynchronously, so the count is polled for up to five
  // seconds.
  EXPECT_TRUE(Eventually([&] { return hub_->ChannelCount("channel:general") == 1; }, 5s));
  EXPECT_TRUE(Logged("SSE client disconnected"));

  // Alice's stream must survive bob's departure and still carry events.
  hub_->SendToChannel("channel:general", SSEEvent{.type = "chat", .job_id = "after"});
  auto event = staying.ReadChunk();
  ASSERT_TRUE(event) << event.error().message();
  EXPECT_NE(event->find("\"jobId\":\"after\""), std::string::npos) << *event;
}

TEST_F(SSEHandlerTest, ClientTooFarBehindIsDisconnectedWhileOthersGetEverything) {
  StartHub({.max_queued = 4});
  StartServer();
  Connection fast = Open("channel:general", "alice");
  Connection slow = Open("channel:general", "bob");  // never reads
  ASSERT_EQ(hub_->ChannelCount("channel:general"), 2u);

  // Events of 64 KiB fill the socket buffers quickly: 16 of them make 1 MiB, while small events
  // would need far more rounds.
  const std::string padding(64 * 1024, 'x');
  auto send = [&](int n) {
    hub_->SendToChannel("channel:general", SSEEvent{.type = "chat", .progress = n, .message = padding});
  };
  // Reads the next event of the fast client and checks its number. It returns an AssertionResult
  // so that the caller's ASSERT_TRUE can print the reason and stop the test.
  auto received = [&](int n) {
    auto chunk = fast.ReadChunk();
    if (!chunk) return ::testing::AssertionFailure() << chunk.error().message();
    // Skips the six characters of "data: "; the two newlines at the end are whitespace, which the
    // JSON parser accepts.
    Json event = Json::parse(chunk->substr(6));
    if (event["progress"] != n) return ::testing::AssertionFailure() << "got " << event["progress"] << ", want " << n;
    return ::testing::AssertionSuccess();
  };
  // The socket buffers hold a few megabytes; then the slow queue overflows.
  int n = 1;
  // The fast client reads each event before the next one is sent, so its own queue stays far from
  // the limit of 4 while bob's grows. The loop stops once the log reports the slow client; 2000
  // rounds, 125 MiB of padding, is the bound if that never happens.
  for (; n <= 2000 && !Logged("SSE client too slow, stream closed"); ++n) {
    send(n);
    ASSERT_TRUE(received(n));
  }
  ASSERT_TRUE(Logged("SSE client too slow, stream closed"));
  EXPECT_TRUE(Eventually([&] { return hub_->ChannelCount("channel:general") == 1; }, 5s));
  EXPECT_TRUE(slow.WaitClosed());
  // The numbering goes on where the loop stopped, because the loop's last step has already moved n
  // to the next unsent number. A gap or a repeat on the fast stream would therefore fail received.
  for (int more = 0; more < 3; ++more, ++n) {
    send(n);
    ASSERT_TRUE(received(n));
  }
}

TEST_F(SSEHandlerTest, ShutdownEndsOpenStreamsAfterWhatIsQueued) {
  StartServer();
  std::vector<Connection> clients;
  clients.push_back(Open("channel:general", "alice"));
  clients.push_back(Open("user:bob", "bob"));
  // Queued right before the shutdown, so that the shutdown has to deliver it and not just cut the
  // connection.
  hub_->SendToChannel("channel:general", SSEEvent{.type = "chat", .job_id = "last"});

  // A shutdown that had to wait for the streams would end with the deadline error.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 10s);
  Error err = server_->Shutdown(ctx);
  cancel();
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(hub_->ChannelCount("channel:general"), 0u);
  EXPECT_EQ(hub_->ChannelCount("user:bob"), 0u);

  std::vector<std::string> rest;
  // An empty chunk is the regular end of a chunked response. A connection that was merely cut
  // would give a read error and fail the assertion, so the loop tells an orderly end from a broken
  // one.
  for (;;) {
    auto chunk = clients[0].ReadChunk();
    ASSERT_TRUE(chunk) << chunk.error().message();
    if (chunk->empty()) break;
    rest.push_back(*chunk);
  }
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_NE(rest[0].find("\"jobId\":\"last\""), std::string::npos);
  // Nothing was sent to bob's channel after the greeting, so the end must be the very next chunk.
  auto end = clients[1].ReadChunk();
  ASSERT_TRUE(end) << end.error().message();
  EXPECT_EQ(*end, "");
  for (Connection& client : clients) EXPECT_TRUE(client.WaitClosed());
}

}  // namespace
}  // namespace korvane::realtime

namespace korvane::realtime {
namespace {

// A stream belongs to the session the session check found, until that
// session's end or revocation.
TEST_F(SSEHandlerTest, AStreamEndsWithTheSessionItWasOpenedWith) {
  // Does the work of the sign-in and session checks by putting the user, the session and its end
  // in the context. The recorder is returned because the test looks at the stream long after the
  // handler has returned.
  auto open = [&](const char* session, std::chrono::system_clock::time_point ends) {
    http::Request r = http::testing::NewRequest("GET", "/events?channel=user:alice");
    r.ctx = auth::SetSessionExpiry(auth::SetUser(r.ctx, auth::User{.id = "alice", .session_id = session}), ends);
    auto w = std::make_unique<http::testing::ResponseRecorder>();
    handler_->ServeHTTP(*w, r);
    EXPECT_EQ(w->Code(), 200);
    return w;
  };
  const auto now = std::chrono::system_clock::now();
  auto ending = open("s1", now + 50ms);
  auto revoked = open("s2", now + 1h);
  // Same user and same channel as the revoked stream, so only a close that selects by session
  // leaves this one open.
  auto other = open("s3", now + 1h);
  EXPECT_TRUE(Eventually([&] { return ending->Stream()->Closed(); })) << "the session's end closes it";
  // Revocation closes within the call and is checked at once, unlike the session's end above,
  // which has to be polled.
  hub_->CloseSession("s2");
  EXPECT_TRUE(revoked->Stream()->Closed());
  EXPECT_FALSE(other->Stream()->Closed());
}

}  // namespace
}  // namespace korvane::realtime

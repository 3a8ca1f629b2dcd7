/*
 * Exercises an HTTP/1.x server over real loopback sockets inside one process. The fixture starts a
 * server around a handler, and the test thread then writes requests to it and checks the bytes,
 * headers and connection state that come back. Handlers run on the server's threads, so they share
 * state with the test through small classes built on a mutex and a condition variable. In the
 * stream tests the handler hands its stream to the test thread, which sends on it while the client
 * connection reads the other end. Shutdown tests that must act while the server is draining run
 * that call on a second thread.
 */
#include "pkg/http/server.h"

#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pkg/http/testing/client.h"
#include "pkg/logging/sinks.h"

namespace korvane::http {
namespace {

using namespace std::chrono_literals;
using testing::Connection;

// A flag that test code opens and handlers wait for.
class Gate {
 public:
  // The flag is not reset, so a Wait that comes after Open returns at once. The lock is dropped
  // before notifying so that a woken waiter does not block on it again.
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Returns false if the gate is still closed at the timeout. The predicate is checked under the
  // lock, which covers both an Open that came first and a spurious wakeup.
  bool Wait(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// The streams handlers have opened, with the request context of each.
class StreamRegistry {
 public:
  // Both vectors grow under one lock, so index i means the same stream in streams_ and contexts_.
  void Add(std::shared_ptr<Stream> stream, Context ctx) {
    {
      std::lock_guard lock(mu_);
      streams_.push_back(std::move(stream));
      contexts_.push_back(std::move(ctx));
    }
    cv_.notify_all();
  }
  // Waits until n streams are registered and returns them.
  std::vector<std::shared_ptr<Stream>> WaitFor(size_t n) {
    std::unique_lock lock(mu_);
    // A timeout is not reported here: the result then holds fewer than n streams, so callers check
    // its size or test for null. The order is that in which handlers registered, which need not be
    // the order in which clients connected.
    cv_.wait_for(lock, 10s, [&] { return streams_.size() >= n; });
    // A copy of the pointers. The registry keeps its own references, so the stream objects stay
    // alive for as long as it does.
    return streams_;
  }
  // An index with no registered stream makes at() throw std::out_of_range.
  Context ContextOf(size_t i) {
    std::lock_guard lock(mu_);
    return contexts_.at(i);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Stream>> streams_;
  std::vector<Context> contexts_;
};

// Waits for a callback run on another thread.
class Signal {
 public:
  // The callback holds a plain pointer to this object, so the Signal has to outlive the last run
  // of it.
  std::function<void()> Callback() {
    return [this] {
      std::lock_guard lock(mu_);
      ++count_;
      // Notifying under the lock keeps a waiter from returning out of Wait, and perhaps ending the
      // life of the Signal, while cv_ is still in use here.
      cv_.notify_all();
    };
  }
  // Satisfied by n or more calls, so a test that needs an exact number also compares count()
  // afterwards.
  bool Wait(int n = 1, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return count_ >= n; });
  }
  int count() {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

// Opens a stream with `options`, greets with "connected\n" and registers it.
Handler StreamHandler(StreamRegistry& registry, StreamOptions options) {
  // The registry is captured by reference and must outlive the handler's runs, while the options
  // are copied into the handler.
  return [&registry, options](ResponseWriter& w, Request& r) {
    // Set before StartStream, because the stream tests expect to find these headers in the
    // response head.
    w.Header().Set("Content-Type", "text/event-stream");
    w.Header().Set("Connection", "keep-alive");
    auto stream = w.StartStream(options);
    // Throwing hands the failure to the server, which answers an exception from a handler with a
    // 500.
    if (!stream) throw std::runtime_error(stream.error().message());
    (*stream)->Send("connected\n");
    // Registering after the greeting means that whatever a test sends follows "connected\n" in the
    // stream.
    registry.Add(*stream, r.ctx);
  };
}

// Owns the server and the log for one test. The fixture is destroyed after the local variables of
// the test body, so what a handler captures by reference must no longer be used by then; some
// tests share such state through shared_ptr instead.
class ServerTest : public ::testing::Test {
 protected:
  void StartServer(Handler handler, ServerOptions options = {}) {
    options.host = "127.0.0.1";
    // Zero stands for "not chosen by the test". A test that depends on exact thread counts sets
    // its own, and these lines leave them alone.
    if (options.io_threads == 0) options.io_threads = 2;
    if (options.handler_threads == 0) options.handler_threads = 4;
    logging::Config config;
    config.level = logging::Level::Debug;
    // Logging goes to memory at debug level so that a test can search the text for what the server
    // reported.
    config.output = log_;
    options.logger = logging::New(config);
    server_ = std::make_unique<Server>(std::move(options), std::move(handler));
    // An Error converts to true when something failed, so ASSERT_FALSE means success here and
    // throughout. A failed ASSERT leaves StartServer but does not stop the calling test.
    ASSERT_FALSE(server_->Listen());
    server_->Start();
    // The port is read back from the listening server, so tests use port_ instead of a number of
    // their own.
    port_ = server_->Port();
    ASSERT_GT(port_, 0);
  }

  Connection Dial() {
    auto connection = Connection::Dial(port_);
    // EXPECT rather than ASSERT, because the ASSERT macros need a function that returns void.
    EXPECT_TRUE(connection) << connection.error().message();
    return std::move(*connection);
  }

  // Serves StreamHandler(registry, options) and opens one stream at
  // "/events": the client's connection and the server's side of the stream
  // (null when none registered in time).
  std::pair<Connection, std::shared_ptr<Stream>> OpenStream(StreamRegistry& registry, StreamOptions options = {}) {
    StartServer(StreamHandler(registry, options));
    Connection client = Dial();
    EXPECT_FALSE(client.Send(testing::FormatRequest("GET", "/events")));
    // This waits for the server's side alone. The response head and the greeting are still unread
    // on the client's connection, and tests that care about them read them first.
    auto streams = registry.WaitFor(1);
    return {std::move(client), streams.empty() ? nullptr : streams[0]};
  }

  // Sends a request the server must refuse with `status` and then close the
  // connection on; returns the answer for further checks.
  testing::Response ExpectRefused(std::string_view request, int status) {
    // A new connection for each call, since the server is expected to close it.
    Connection connection = Dial();
    EXPECT_FALSE(connection.Send(request));
    auto response = connection.ReadResponse();
    // The failure is recorded and an empty response returned, so the caller's later comparisons
    // fail without reading a missing result.
    if (!response) {
      ADD_FAILURE() << response.error().message();
      return {};
    }
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(response->headers.Get("Connection"), "close");
    // The body has to begin with the status number, for example "413" for status 413.
    EXPECT_TRUE(response->body.starts_with(std::to_string(status))) << response->body;
    // Ending the client's sending side gives the server an end of input. WaitClosed then drops
    // leftover bytes and passes once the server's side has ended too.
    connection.ShutdownWrite();
    EXPECT_TRUE(connection.WaitClosed());
    return std::move(*response);
  }

  // Handler that answers with the request's method, path, query and body.
  static Handler Echo() {
    // Captures nothing and reflects what the server parsed, so a test can check the parsing of a
    // request by comparing one string.
    return [](ResponseWriter& w, Request& r) {
      w.Header().Set("Content-Type", "text/plain");
      w.Write(fmt::format("{} {} q={} body={} from={}", r.method, r.path, r.raw_query, r.body, r.remote_addr));
    };
  }

  // Declared before server_, so it is destroyed after it and the sink is still there while the
  // server goes down.
  std::shared_ptr<logging::MemorySink> log_ = std::make_shared<logging::MemorySink>();
  std::unique_ptr<Server> server_;
  int port_ = 0;
};

TEST_F(ServerTest, KeepAliveServesPipelinedRequestsInOrderOnOneConnection) {
  StartServer(Echo());
  Connection connection = Dial();
  // The client's own port is what the handler sees in remote_addr, which lets the whole echoed
  // line be compared exactly.
  const std::string from = fmt::format("127.0.0.1:{}", connection.LocalPort());
  // Three requests in one write; the HEAD answer must carry no body bytes or
  // the third answer would be misread.
  ASSERT_FALSE(connection.Send(testing::FormatRequest("GET", "/a%20b?x=1") + testing::FormatRequest("HEAD", "/a%20b?x=1") +
                               testing::FormatRequest("POST", "/c", {}, "hello")));

  auto get = connection.ReadResponse();
  ASSERT_TRUE(get) << get.error().message();
  EXPECT_EQ(get->status, 200);
  // The path arrives decoded, "/a%20b" as "/a b", while the query stays raw as "x=1".
  EXPECT_EQ(get->body, "GET /a b q=x=1 body= from=" + from);
  EXPECT_EQ(get->headers.Get("Content-Length"), std::to_string(get->body.size()));
  EXPECT_EQ(get->headers.Get("Content-Type"), "text/plain");
  EXPECT_TRUE(get->headers.Get("Date").ends_with(" GMT"));

  // The flag stops the reader from waiting for the bytes that Content-Length announces but a HEAD
  // answer does not carry.
  auto head = connection.ReadResponse(/*head_request=*/true);
  ASSERT_TRUE(head) << head.error().message();
  // The length is that of the body the handler wrote, though it is not sent. It is one more than
  // for the GET, because "HEAD" is one letter longer.
  EXPECT_EQ(head->headers.Get("Content-Length"), std::to_string(std::string("HEAD /a b q=x=1 body= from=" + from).size()));

  auto post = connection.ReadResponse();
  ASSERT_TRUE(post) << post.error().message();
  EXPECT_EQ(post->body, "POST /c q= body=hello from=" + from);
  // Connections persist by default in HTTP/1.1, so no Connection header is expected.
  EXPECT_EQ(post->headers.Get("Connection"), "");
}

TEST_F(ServerTest, Http10ClosesUnlessKeepAliveIsAsked) {
  StartServer(Echo());
  {
    Connection connection = Dial();
    ASSERT_FALSE(connection.Send("GET /old HTTP/1.0\r\n\r\n"));
    auto response = connection.ReadResponse();
    ASSERT_TRUE(response) << response.error().message();
    // Version 10 is how the client records a status line that starts with "HTTP/1.0".
    EXPECT_EQ(response->version, 10);
    EXPECT_EQ(response->headers.Get("Connection"), "close");
    EXPECT_TRUE(connection.WaitClosed());
  }
  {
    Connection connection = Dial();
    // The second round is what proves that the connection stayed open; the header alone would only
    // promise it.
    for (int i = 0; i < 2; ++i) {
      ASSERT_FALSE(connection.Send("GET /old HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
      auto response = connection.ReadResponse();
      ASSERT_TRUE(response) << response.error().message();
      EXPECT_EQ(response->headers.Get("Connection"), "keep-alive");
    }
  }
}

TEST_F(ServerTest, ChunkedRequestBodyIsDecoded) {
  StartServer(Echo());
  Connection connection = Dial();
  // Two chunks of 4 and 5 bytes join to the 9 bytes "Wikipedia". The ";ext=1" after the second
  // size is a chunk extension and must not end up in the body.
  ASSERT_FALSE(connection.Send(
      "POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5;ext=1\r\npedia\r\n0\r\n\r\n"));
  auto response = connection.ReadResponse();
  ASSERT_TRUE(response) << response.error().message();
  // Only the start is compared, because the client's address and port follow it.
  EXPECT_TRUE(response->body.starts_with("POST /up q= body=Wikipedia ")) << response->body;
}

TEST_F(ServerTest, SharedBodiesGoOutWholeAloneAndMixedWithCopies) {
  // 3 << 20 is 3145728 bytes, and the tail makes it 3145731. The different ending shows up a body
  // that was cut short or repeated.
  auto object = std::make_shared<const std::string>(std::string(3 << 20, 'o') + "end");
  StartServer([object](ResponseWriter& w, Request& r) {
    if (r.path == "/alone") {
      w.WriteShared(object);
    } else {
      // Copied and shared pieces alternate, so a server that sent one kind ahead of the other
      // would not give "<shared>".
      w.Write("<");
      w.WriteShared(std::make_shared<const std::string>("shared"));
      w.Write(">");
    }
  });
  Connection connection = Dial();
  for (int round = 0; round < 2; ++round) {
    // Both requests go out in one write, so the small answer has to wait behind the large one on
    // the same connection. The second round repeats this on a connection already used for shared
    // bodies.
    ASSERT_FALSE(connection.Send(testing::FormatRequest("GET", "/alone") + testing::FormatRequest("GET", "/mixed")));
    auto alone = connection.ReadResponse();
    ASSERT_TRUE(alone) << alone.error().message();
    EXPECT_EQ(alone->body.size(), object->size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of three
    // megabytes.
    EXPECT_TRUE(alone->body == *object);
    auto mixed = connection.ReadResponse();
    ASSERT_TRUE(mixed) << mixed.error().message();
    EXPECT_EQ(mixed->body, "<shared>");
  }
  EXPECT_EQ(object.use_count(), 2);  // ours and the handler's; no connection keeps it
}

TEST_F(ServerTest, ExpectContinueIsAnsweredBeforeTheBody) {
  StartServer(Echo());
  Connection connection = Dial();
  ASSERT_FALSE(connection.Send("POST /up HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
  auto interim = connection.ReadResponseHead();
  ASSERT_TRUE(interim) << interim.error().message();
  EXPECT_EQ(interim->status, 100);
  // The body is held back until the interim answer has been read. A server that waited for the
  // body first would make the read above time out.
  ASSERT_FALSE(connection.Send("hello"));
  auto response = connection.ReadResponse();
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_TRUE(response->body.starts_with("POST /up q= body=hello ")) << response->body;
}

TEST_F(ServerTest, BadRequestsAreRefusedAndClosedWithoutReachingTheHandler) {
  std::atomic<int> calls{0};
  ServerOptions options;
  options.max_header_bytes = 1024;
  // The limit depends on the path: 16 bytes for "/small" and 1 << 20, or 1048576, elsewhere. The
  // return type is spelled out because both branches are int.
  options.body_limit = [](const Request& r) -> size_t { return r.path == "/small" ? 16 : 1 << 20; };
  StartServer([&](ResponseWriter&, Request&) { ++calls; }, std::move(options));

  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  // For transfer codings the last one decides. With chunked last the end of the body can be found,
  // so an extra gzip gives 501 for an unsupported coding; with chunked missing or not last the
  // length is unknown and the answer is 400. For sizes, 17 declared bytes exceed the 16 of
  // "/small", and chunks of 8 and 9 bytes pass it only when added up. The 2000-byte field exceeds
  // the header limit of 1024. The huge length must be refused on its declaration, as no body
  // follows.
  const Case cases[] = {
      {"garbage", "GARBAGE\r\n\r\n", 400},
      {"field without colon", "GET / HTTP/1.1\r\nBad Header\r\n\r\n", 400},
      {"bad path escape", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"target without slash", "GET nowhere HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"length and chunked", "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"no Host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"unknown transfer coding", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nabc", 400},
      {"chunked before another coding",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 400},
      {"another coding before chunked",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 501},
      {"another coding on its own line",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
      {"bad length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\n", 400},
      {"bad chunk size", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", 400},
      {"header too large", "GET / HTTP/1.1\r\nX-Big: " + std::string(2000, 'a') + "\r\n\r\n", 431},
      {"declared body too large", "POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 17\r\n\r\n", 413},
      {"huge declared body, nothing sent",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000000\r\n\r\n", 413},
      {"chunked body too large",
       "POST /small HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n8\r\n12345678\r\n9\r\n123456789\r\n",
       413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefused(c.request, c.status);
  }
  // Checked before the accepted requests below, which do raise the counter.
  EXPECT_EQ(calls.load(), 0);

  // Within the limits the same shapes are served.
  testing::Client client(port_);
  // Exactly 16 bytes: the limit itself is allowed, and one byte more is the 413 case above.
  auto exact = client.Post("/small", std::string(16, 'x'));
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->status, 200);
  Connection connection = Dial();
  // The coding is accepted in other letter case and with a parameter. The second request has no
  // Host, which is refused for HTTP/1.1 above but served for HTTP/1.0.
  ASSERT_FALSE(connection.Send("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked;x=1\r\n\r\n0\r\n\r\n"
                               "GET / HTTP/1.0\r\n\r\n"));
  for (int i = 0; i < 2; ++i) {
    auto served = connection.ReadResponse();
    ASSERT_TRUE(served) << served.error().message();
    EXPECT_EQ(served->status, 200);
  }
  // One call from the POST to "/small" and two from the pipelined pair.
  EXPECT_EQ(calls.load(), 3);
}

TEST_F(ServerTest, RefusalsWhoseHeadWasReadPassTheRefusalHandler) {
  std::atomic<int> calls{0};
  ServerOptions options;
  options.body_limit = [](const Request&) -> size_t { return 16; };
  // The handler has to pass on the status and text it is given, because ExpectRefused checks both.
  options.refusal_handler = [](ResponseWriter& w, Request& r, int status, std::string_view text) {
    // Echoes the parsed request into a header, which shows how much of it was available at the
    // time of the refusal.
    w.Header().Set("X-Refused", r.method + " " + r.path + " body=" + r.body);
    w.WriteHeader(status);
    w.Write(text);
  };
  StartServer([&](ResponseWriter&, Request&) { ++calls; }, std::move(options));

  struct Case {
    std::string request;
    int status;
    std::string refused;  // the X-Refused header; "" when the head made no sense
  };
  // The chunk size "10" is hexadecimal, so that chunk holds 16 bytes and just fits; the one-byte
  // chunk after it makes 17. The body seen by the handler is expected to be empty even then.
  const Case cases[] = {
      {"POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 17\r\n\r\n", 413, "POST /up body="},
      {"POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n1234567890abcdef\r\n1\r\nx\r\n", 413,
       "POST /up body="},
      {"GET /h HTTP/1.1\r\n\r\n", 400, "GET /h body="},
      {"GARBAGE\r\n\r\n", 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // An empty X-Refused means the handler was not used, since its own value would contain at
    // least " body=".
    EXPECT_EQ(ExpectRefused(c.request, c.status).headers.Get("X-Refused"), c.refused);
  }
  EXPECT_EQ(calls.load(), 0);
}

TEST_F(ServerTest, ReadTimeoutCutsSlowClients) {
  std::atomic<int> calls{0};
  ServerOptions options;
  options.read_timeout = 100ms;
  // A hundred times the read timeout, so that an early close can be put down to the read timeout
  // and not to this one.
  options.idle_timeout = 10s;
  StartServer([&](ResponseWriter&, Request&) { ++calls; }, std::move(options));

  // The empty entry shows that the time runs from the connection itself, not from the first byte.
  // Send returns at once for it, as there is nothing to write.
  const std::string partial_requests[] = {
      "",                                                               // connects and sends nothing
      "GET / HTTP/1.1\r\nHost:",                                        // stops inside the header
      "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n12345",  // stops inside the body
  };
  for (const std::string& partial : partial_requests) {
    SCOPED_TRACE(partial);
    Connection connection = Dial();
    ASSERT_FALSE(connection.Send(partial));
    EXPECT_TRUE(connection.WaitClosed());
  }
  EXPECT_EQ(calls.load(), 0);
}

TEST_F(ServerTest, IdleTimeoutClosesKeptAliveConnections) {
  ServerOptions options;
  options.read_timeout = 10s;
  // The reverse of the read timeout test: here the idle limit is the short one.
  options.idle_timeout = 100ms;
  StartServer(Echo(), std::move(options));
  Connection connection = Dial();
  // One complete exchange comes first, so the connection is waiting for a next request when the
  // timeout has to act.
  ASSERT_FALSE(connection.Send(testing::FormatRequest("GET", "/")));
  auto response = connection.ReadResponse();
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_TRUE(connection.WaitClosed());
}

TEST_F(ServerTest, WriteTimeoutCutsAClientThatDoesNotRead) {
  ServerOptions options;
  options.write_timeout = 100ms;
  // 32 << 20 is 33554432 bytes.
  const size_t size = 32 << 20;  // far more than socket buffers hold
  // Shared with the handler, which may still run if the test fails early.
  auto body = std::make_shared<const std::string>(size, 'x');
  auto handler_returned = std::make_shared<Gate>();
  StartServer(
      [body, handler_returned](ResponseWriter& w, Request&) {
        // Write must return although the client reads nothing; the gate opened after it lets the
        // test check that.
        w.Write(*body);
        handler_returned->Open();
      },
      std::move(options));
  Connection connection = Dial();
  ASSERT_FALSE(connection.Send(testing::FormatRequest("GET", "/big")));
  // Not reading until well after the write deadline has passed.
  ASSERT_TRUE(handler_returned->Wait());
  std::this_thread::sleep_for(300ms);
  auto received = connection.ReadUntilClosed();
  // The connection may also end in an error such as a reset, and then there is no size to compare.
  // If bytes do come back, they must be fewer than the whole body.
  if (received) {
    EXPECT_LT(received->size(), size);
  }
}

TEST_F(ServerTest, AWriteWithoutProgressEndsAfterTheIdleTimeoutWithoutAWriteTimeout) {
  ServerOptions options;
  options.read_timeout = 10s;
  // Once the socket buffers are full, this limit has to end the write, since the read timeout is
  // much longer.
  options.idle_timeout = 100ms;  // no write timeout
  const size_t size = 32 << 20;  // far more than socket buffers hold
  auto body = std::make_shared<const std::string>(size, 'x');
  StartServer([body](ResponseWriter& w, Request&) { w.WriteShared(body); }, std::move(options));
  Connection connection = Dial();
  // Pipelined requests, and no answer is read.
  ASSERT_FALSE(connection.Send(testing::FormatRequest("GET", "/big") + testing::FormatRequest("GET", "/big")));

  // Shutdown waits for active requests: it returns in time only because the
  // stuck write ended the connection.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20s);
  // No error means that the drain finished before the deadline of 20 seconds. The second pipelined
  // request must not hold it up either.
  EXPECT_FALSE(server_->Shutdown(ctx));
  auto received = connection.ReadUntilClosed();
  if (received) {
    EXPECT_LT(received->size(), size);
  }
}

TEST_F(ServerTest, BlockingHandlerDoesNotStallOtherRequests) {
  Gate release;
  Gate entered;
  ServerOptions options;
  // With one I/O thread and two handler threads, "/slow" occupies a handler thread, "/health" runs
  // inline on the I/O thread and "/other" needs the remaining handler thread. A blocked I/O thread
  // would stop both quick requests.
  options.io_threads = 1;
  options.handler_threads = 2;
  options.run_inline = [](const Request& r) { return r.path == "/health"; };
  StartServer(
      [&](ResponseWriter& w, Request& r) {
        if (r.path == "/slow") {
          // Opened before blocking, so the test knows that the thread is taken before it sends the
          // quick requests.
          entered.Open();
          // Gate::Wait has a limit of its own, so a test that fails early does not leave this
          // thread blocked for good.
          release.Wait();
        }
        w.Write(r.path);
      },
      std::move(options));

  Connection slow = Dial();
  ASSERT_FALSE(slow.Send(testing::FormatRequest("GET", "/slow")));
  ASSERT_TRUE(entered.Wait());

  // The only I/O thread and the other handler thread are both still free.
  testing::Client client(port_);
  for (std::string_view path : {"/health", "/other"}) {
    auto response = client.Get(path);
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->body, path);
  }

  release.Open();
  auto response = slow.ReadResponse();
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->body, "/slow");
}

TEST_F(ServerTest, HandlerExceptionIsAnswered500AndTheServerKeepsServing) {
  ServerOptions options;
  // One path runs inline and the other on a handler thread, so that exceptions are covered in both
  // places.
  options.run_inline = [](const Request& r) { return r.path == "/inline-boom"; };
  StartServer(
      [](ResponseWriter& w, Request& r) {
        // The header and text are set before the throw on purpose: neither may leak into the 500
        // answer.
        w.Header().Set("X-Partial", "yes");
        w.Write("partial");
        if (r.path.ends_with("boom")) throw std::runtime_error("handler exploded");
      },
      std::move(options));

  testing::Client client(port_);
  for (std::string_view path : {"/boom", "/inline-boom"}) {
    SCOPED_TRACE(path);
    auto failed = client.Get(path);
    ASSERT_TRUE(failed) << failed.error().message();
    EXPECT_EQ(failed->status, 500);
    EXPECT_EQ(failed->headers.Get("X-Partial"), "");
    EXPECT_EQ(failed->body, "500 Internal Server Error");
  }
  EXPECT_NE(log_->Text().find("handler exploded"), std::string::npos);

  // The client dials again by itself if the 500 closed its connection, so this checks the server
  // and not one connection.
  auto ok = client.Get("/fine");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->status, 200);
  // "/fine" does not end in "boom", so the same text is now the complete answer.
  EXPECT_EQ(ok->body, "partial");
}

// ---- Streams --------------------------------------------------------------

void RaiseOpenFileLimit(rlim_t wanted) {
  rlimit limit{};
  // Leaves the limit as it is when it cannot be read or is already high enough.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted) return;
  // A process without privileges may raise its soft limit only up to the hard one, hence the
  // minimum. If that is too low for the test, opening sockets fails there.
  limit.rlim_cur = std::min(wanted, limit.rlim_max);
  setrlimit(RLIMIT_NOFILE, &limit);
}

TEST_F(ServerTest, ThousandStreamsEachReceiveEveryChunkInOrder) {
  constexpr size_t kStreams = 1000;
  constexpr int kChunks = 20;
  // Both ends of each connection live in this process, so 1000 streams need about 2000
  // descriptors. The limit of 3100 leaves room for the rest.
  RaiseOpenFileLimit(3 * kStreams + 100);
  StreamRegistry registry;
  StartServer(StreamHandler(registry, {}));

  std::vector<Connection> clients;
  clients.reserve(kStreams);
  for (size_t i = 0; i < kStreams; ++i) {
    clients.push_back(Dial());
    ASSERT_FALSE(clients.back().Send(testing::FormatRequest("GET", "/events")));
  }
  auto streams = registry.WaitFor(kStreams);
  ASSERT_EQ(streams.size(), kStreams);

  for (int i = 0; i < kChunks; ++i) {
    // One string per event, handed to the 1000 streams as a shared pointer instead of being built
    // for each of them.
    auto chunk = std::make_shared<const std::string>(fmt::format("event {}\n", i));
    for (auto& stream : streams) ASSERT_TRUE(stream->Send(chunk));
  }
  // Close follows directly after the last Send, so chunks still queued at that point have to be
  // delivered before the stream ends.
  for (auto& stream : streams) stream->Close();

  for (size_t c = 0; c < kStreams; ++c) {
    Connection& client = clients[c];
    auto head = client.ReadResponseHead();
    ASSERT_TRUE(head) << "client " << c << ": " << head.error().message();
    EXPECT_EQ(head->status, 200);
    EXPECT_TRUE(head->chunked);
    EXPECT_EQ(head->headers.Get("Content-Type"), "text/event-stream");
    EXPECT_EQ(head->headers.Get("Content-Length"), "");
    std::string received;
    for (;;) {
      auto chunk = client.ReadChunk();
      ASSERT_TRUE(chunk) << "client " << c << ": " << chunk.error().message();
      // ReadChunk gives an empty string for the final chunk, which makes this the regular end of a
      // stream.
      if (chunk->empty()) break;
      // The pieces are joined before comparing, so this test depends on the bytes and their order
      // and not on where chunks are split.
      received += *chunk;
    }
    std::string expected = "connected\n";
    for (int i = 0; i < kChunks; ++i) expected += fmt::format("event {}\n", i);
    ASSERT_EQ(received, expected) << "client " << c;
    EXPECT_TRUE(client.WaitClosed());
  }
}

TEST_F(ServerTest, StreamEndsOnCloseForBothProtocolVersions) {
  StreamRegistry registry;
  StartServer(StreamHandler(registry, {}));

  // HTTP/1.1: chunked, ends with the last chunk.
  Connection v11 = Dial();
  ASSERT_FALSE(v11.Send(testing::FormatRequest("GET", "/events")));
  // HTTP/1.0: no framing, ends when the connection closes.
  Connection v10 = Dial();
  ASSERT_FALSE(v10.Send("GET /events HTTP/1.0\r\n\r\n"));
  auto streams = registry.WaitFor(2);
  ASSERT_EQ(streams.size(), 2u);

  Signal closed;
  for (auto& stream : streams) {
    // The registry's order does not tell which stream belongs to which client, so both are treated
    // alike.
    stream->OnClose(closed.Callback());
    EXPECT_TRUE(stream->Send("last\n"));
    stream->Close();
    EXPECT_TRUE(stream->Closed());
    // Send reports the refusal through its result. The bodies compared below also show that the
    // late text was not written.
    EXPECT_FALSE(stream->Send("too late\n"));
  }

  auto head11 = v11.ReadResponse();
  ASSERT_TRUE(head11) << head11.error().message();
  EXPECT_TRUE(head11->chunked);
  EXPECT_EQ(head11->body, "connected\nlast\n");
  EXPECT_EQ(head11->headers.Get("Connection"), "keep-alive");
  // The handler's "keep-alive" header reaches the HTTP/1.1 client, yet the connection is closed
  // once the stream has ended.
  EXPECT_TRUE(v11.WaitClosed());

  auto head10 = v10.ReadResponse();
  ASSERT_TRUE(head10) << head10.error().message();
  EXPECT_FALSE(head10->chunked);
  // Here the handler's header is replaced. Without chunks or a length, closing is the only way to
  // mark the end of the body.
  EXPECT_EQ(head10->headers.Get("Connection"), "close");
  EXPECT_EQ(head10->body, "connected\nlast\n");

  // Wait accepts two or more calls, and the comparison after it rules out a third one up to that
  // point.
  ASSERT_TRUE(closed.Wait(2));
  EXPECT_EQ(closed.count(), 2);
  // Registered after the end: runs at once.
  Signal late;
  streams[0]->OnClose(late.Callback());
  // Read without waiting, because OnClose on an ended stream has to run the callback before it
  // returns.
  EXPECT_EQ(late.count(), 1);
}

TEST_F(ServerTest, IdleStreamWritesKeepalivePayload) {
  StreamRegistry registry;
  StreamOptions options;
  options.keepalive = 20ms;
  options.keepalive_payload = ": keepalive\n\n";
  StartServer(StreamHandler(registry, options));
  Connection client = Dial();
  ASSERT_FALSE(client.Send(testing::FormatRequest("GET", "/events")));
  ASSERT_TRUE(client.ReadResponseHead());
  // Reads chunk by chunk, since the test relies on each payload arriving as a chunk of its own.
  auto first = client.ReadChunk();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, "connected\n");
  for (int i = 0; i < 2; ++i) {
    auto keepalive = client.ReadChunk();
    ASSERT_TRUE(keepalive) << keepalive.error().message();
    EXPECT_EQ(*keepalive, ": keepalive\n\n");
  }
  // An event in between still arrives whole and in order.
  auto streams = registry.WaitFor(1);
  ASSERT_TRUE(streams[0]->Send("event\n"));
  // How many keepalives come before the event depends on timing, so any number is accepted, but no
  // other text.
  for (;;) {
    auto chunk = client.ReadChunk();
    ASSERT_TRUE(chunk) << chunk.error().message();
    if (*chunk == "event\n") break;
    EXPECT_EQ(*chunk, ": keepalive\n\n");
  }
}

TEST_F(ServerTest, ClientDisconnectEndsStream) {
  StreamRegistry registry;
  auto [client, stream] = OpenStream(registry);
  ASSERT_TRUE(stream);
  Signal closed;
  stream->OnClose(closed.Callback());

  client.Close();
  // After the client hangs up the test sends nothing, so the server has to notice the disconnect
  // without a failing write to tell it.
  ASSERT_TRUE(closed.Wait());
  EXPECT_EQ(closed.count(), 1);
  EXPECT_TRUE(stream->Closed());
  EXPECT_FALSE(stream->Send("anyone?\n"));
}

TEST_F(ServerTest, SlowReaderGetsEveryChunkInOrder) {
  StreamRegistry registry;
  StreamOptions options;
  // Above the 300 chunks sent below, so the queue limit does not end the stream in this test.
  options.max_queued = 1000;
  auto [client, stream] = OpenStream(registry, options);
  ASSERT_TRUE(stream);
  auto head = client.ReadResponseHead();
  ASSERT_TRUE(head) << head.error().message();

  // More than the socket buffers hold while nobody reads: writes stop part
  // of the way through a chunk and go on later.
  constexpr int kChunks = 300;
  // Each chunk carries its index, a length of its own and a changing letter, so a lost, repeated
  // or shifted piece cannot pass for another. For i = 27 it is "00027" followed by 65563 times
  // 'b', 65568 bytes in all.
  auto chunk = [](int i) { return fmt::format("{:05d}", i) + std::string(64 * 1024 + i, static_cast<char>('a' + i % 26)); };
  for (int i = 0; i < kChunks; ++i) ASSERT_TRUE(stream->Send(chunk(i))) << i;
  // The 300 chunks come to 19707150 bytes, and nobody has read any of them yet. Close must not
  // drop what is still queued.
  stream->Close();

  auto first = client.ReadChunk();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, "connected\n");
  for (int i = 0; i < kChunks; ++i) {
    auto received = client.ReadChunk();
    ASSERT_TRUE(received) << i << ": " << received.error().message();
    ASSERT_EQ(*received, chunk(i)) << i;
  }
  auto end = client.ReadChunk();
  ASSERT_TRUE(end) << end.error().message();
  // The empty chunk shows a regular end of the stream and not a broken connection.
  EXPECT_EQ(*end, "");
}

TEST_F(ServerTest, OverflowClosesStreamOfSlowClient) {
  StreamRegistry registry;
  StreamOptions options;
  // Small, so that the queue overflows soon after the socket stops taking data.
  options.max_queued = 4;
  auto [client, stream] = OpenStream(registry, options);  // never reads
  ASSERT_TRUE(stream);
  Signal closed;
  stream->OnClose(closed.Callback());

  auto chunk = std::make_shared<const std::string>(256 * 1024, 'x');
  bool overflowed = false;
  // Socket buffers take a few megabytes; after that the queue fills.
  for (int i = 0; i < 100000 && !overflowed; ++i) overflowed = !stream->Send(chunk);
  EXPECT_TRUE(overflowed);
  // The Send that overflows also ends the stream, so Closed is true without any waiting.
  EXPECT_TRUE(stream->Closed());
  ASSERT_TRUE(closed.Wait());
  EXPECT_TRUE(client.WaitClosed());
}

// ---- Shutdown -------------------------------------------------------------

TEST_F(ServerTest, ShutdownClosesIdleConnectionsAndLetsActiveRequestsFinish) {
  Gate release;
  Gate entered;
  StartServer([&](ResponseWriter& w, Request& r) {
    if (r.path == "/slow") {
      entered.Open();
      release.Wait();
    }
    w.Write("done " + r.path);
  });

  Connection idle = Dial();
  ASSERT_FALSE(idle.Send(testing::FormatRequest("GET", "/quick")));
  // Reading the whole answer leaves this connection open with no request in progress.
  ASSERT_TRUE(idle.ReadResponse());
  Connection active = Dial();
  ASSERT_FALSE(active.Send(testing::FormatRequest("GET", "/slow")));
  // Shutdown may start only once the slow handler is running; otherwise its request might not
  // count as active yet.
  ASSERT_TRUE(entered.Wait());

  auto [ctx, cancel] = WithTimeout(Context::Background(), 10s);
  // Shutdown blocks until the server has drained, so it needs a thread of its own while this one
  // opens the gate. The task gets its own copy of the context.
  auto shutdown = std::async(std::launch::async, [&, ctx = ctx] { return server_->Shutdown(ctx); });

  // This also proves that the shutdown is under way, which gives the check after it its meaning.
  EXPECT_TRUE(idle.WaitClosed());
  // The slow request still holds the server open.
  EXPECT_EQ(shutdown.wait_for(0s), std::future_status::timeout);
  release.Open();
  auto response = active.ReadResponse();
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->body, "done /slow");
  // A request that finishes during shutdown tells its client that the connection will not be
  // reused.
  EXPECT_EQ(response->headers.Get("Connection"), "close");
  Error err = shutdown.get();
  EXPECT_FALSE(err) << err.message();
  EXPECT_FALSE(Connection::Dial(port_)) << "still accepting after shutdown";
  cancel();
}

TEST_F(ServerTest, ShutdownWaitsForOpenStreamUntilItCloses) {
  StreamRegistry registry;
  auto [client, stream] = OpenStream(registry);
  ASSERT_TRUE(stream);

  auto [ctx, cancel] = WithTimeout(Context::Background(), 10s);
  auto shutdown = std::async(std::launch::async, [&, ctx = ctx] { return server_->Shutdown(ctx); });
  // The options here do not ask for closing at shutdown, so the stream holds the server open and
  // still accepts data.
  EXPECT_EQ(shutdown.wait_for(50ms), std::future_status::timeout);
  EXPECT_TRUE(stream->Send("still open\n"));
  stream->Close();
  Error err = shutdown.get();
  EXPECT_FALSE(err) << err.message();
  auto response = client.ReadResponse();
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->body, "connected\nstill open\n");
  cancel();
}

TEST_F(ServerTest, ShutdownClosesStreamsThatAskedForIt) {
  StreamRegistry registry;
  StreamOptions options;
  options.close_on_shutdown = true;
  auto [client, stream] = OpenStream(registry, options);
  ASSERT_TRUE(stream);
  Signal closed;
  stream->OnClose(closed.Callback());
  // Queued before the shutdown starts, and expected at the client below, so the stream must be
  // flushed and not simply cut.
  EXPECT_TRUE(stream->Send("queued\n"));

  // Waiting for the stream instead would end with the deadline error.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 10s);
  Error err = server_->Shutdown(ctx);
  EXPECT_FALSE(err) << err.message();
  // Read without waiting: the callback has to have run by the time Shutdown returns.
  EXPECT_EQ(closed.count(), 1);
  auto response = client.ReadResponse();
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->body, "connected\nqueued\n");
  EXPECT_TRUE(client.WaitClosed());
  cancel();
}

TEST_F(ServerTest, ShutdownDeadlineForceClosesOpenStream) {
  StreamRegistry registry;
  auto [client, stream] = OpenStream(registry);
  ASSERT_TRUE(stream);
  Signal closed;
  stream->OnClose(closed.Callback());
  // The connection has become a stream once its head arrives.
  ASSERT_TRUE(client.ReadResponseHead());

  // Nothing closes the stream in this test, so these 50 ms have to run out and Shutdown has to
  // report it.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 50ms);
  Error err = server_->Shutdown(ctx);
  ASSERT_TRUE(err);
  EXPECT_TRUE(errors::Is(err, errors::DeadlineExceeded)) << err.message();
  // Ended before Shutdown returned.
  EXPECT_EQ(closed.count(), 1);
  EXPECT_TRUE(stream->Closed());
  // The only stream has index 0. Its request context must be done as well, so that work tied to it
  // can stop.
  EXPECT_TRUE(registry.ContextOf(0).Done());
  EXPECT_TRUE(client.WaitClosed());
  cancel();
}

TEST_F(ServerTest, ListenOnTakenPortSaysSo) {
  StartServer(Echo());
  ServerOptions options;
  options.host = "127.0.0.1";
  options.port = port_;
  // The second server is not started, as the conflict has to show up in Listen already.
  Server second(options, Echo());
  Error err = second.Listen();
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("address already in use"), std::string::npos) << err.message();
}

}  // namespace
}  // namespace korvane::http

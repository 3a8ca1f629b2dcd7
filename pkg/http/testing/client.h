// A small blocking HTTP/1.1 client over plain sockets for tests of servers
// on 127.0.0.1. Connection sends raw bytes and parses what comes back, so a
// test can also send malformed, partial or slow requests and read streams;
// Client is the convenient front for ordinary requests.
//
//   http::testing::Client client(port);
//   auto response = client.Get("/health");
//   ASSERT_TRUE(response) << response.error().message();
//   EXPECT_EQ(response->status, 200);
//
// Every read waits at most the connection's timeout (5 s by default) and then
// fails, so a server that never answers fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"
#include "pkg/http/http.h"

namespace korvane::http::testing {

struct Response {
  int version = 11;  // 10 for "HTTP/1.0"
  int status = 0;
  Headers headers;
  std::string body;
  bool chunked = false;  // the body came in chunked transfer encoding
};

// One TCP connection to 127.0.0.1.
class Connection {
 public:
  static Result<Connection> Dial(int port, std::chrono::milliseconds timeout = std::chrono::seconds(5));

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Sends bytes as they are.
  Error Send(std::string_view bytes);
  // Reads one whole response. `head_request`: the response has no body.
  Result<Response> ReadResponse(bool head_request = false);
  // Reads only the status line and header fields; the body is left to
  // ReadChunk / ReadSome (for streams).
  Result<Response> ReadResponseHead();
  // Reads the next chunk of a chunked body; "" for the terminating chunk.
  Result<std::string> ReadChunk();
  // Returns buffered or newly arrived bytes (at least one).
  Result<std::string> ReadSome();
  // Reads until the peer closes and returns everything read.
  Result<std::string> ReadUntilClosed();
  // True when the peer closes the connection (end of input or reset) within
  // `timeout`; bytes arriving meanwhile are discarded.
  bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Half-closes the sending side.
  void ShutdownWrite();
  void Close();
  // The local port of the connection.
  int LocalPort() const;
  void set_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

 private:
  Connection(int fd, std::chrono::milliseconds timeout) : fd_(fd), timeout_(timeout) {}
  // Appends newly received bytes to buffer_; errors on timeout or closure.
  Error Fill();
  Result<std::string> ReadLine();
  Result<std::string> ReadExactly(size_t n);

  int fd_ = -1;
  std::chrono::milliseconds timeout_;
  std::string buffer_;
};

// Sends ordinary requests over one kept-alive connection, reconnecting when
// the server closed it after the previous response.
class Client {
 public:
  // `timeout` bounds each read, as for Connection. The default is generous:
  // a registration or sign-in hashes a password at production cost, which
  // takes seconds on a machine busy with other work.
  explicit Client(int port, std::chrono::milliseconds timeout = std::chrono::seconds(30))
      : port_(port), timeout_(timeout) {}

  Result<Response> Get(std::string_view target, const Headers& headers = {});
  Result<Response> Post(std::string_view target, std::string_view body, std::string_view content_type = "application/json",
                        const Headers& headers = {});
  Result<Response> Do(std::string_view method, std::string_view target, const Headers& headers,
                      std::string_view body);

 private:
  int port_;
  std::chrono::milliseconds timeout_;
  std::optional<Connection> connection_;
};

// Formats an HTTP/1.1 request with Host and, when there is a body,
// Content-Length.
std::string FormatRequest(std::string_view method, std::string_view target, const Headers& headers = {},
                          std::string_view body = {});

}  // namespace korvane::http::testing

/*
 * A small blocking HTTP/1.x client for tests, working on one loopback socket at a time. Received
 * bytes are appended to a buffer, and the readers for lines, chunks and whole responses take what
 * they need from its front. What they leave stays for the next call, which is how several
 * pipelined answers can be read one after another. Each wait for input is limited by the
 * connection's timeout, and failures come back as error values. On top of this, a client object
 * keeps one connection open between requests and dials again when it is gone.
 */
#include "pkg/http/testing/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "pkg/strings/strings.h"

namespace korvane::http::testing {
namespace {

// Reads errno, so it has to be called before anything else can change that value.
Error SystemError(std::string_view what) { return errors::Newf("{}: {}", what, std::strerror(errno)); }

}  // namespace

// The timeout applies to later reads; the connect call itself blocks without it.
Result<Connection> Connection::Dial(int port, std::chrono::milliseconds timeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(SystemError("socket"));
  // Takes over the descriptor at once, so the early return below closes it through the destructor.
  Connection connection(fd, timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return Fail(SystemError("connect"));
  }
  // Turns off Nagle's algorithm, so that small writes such as partial requests go out without
  // delay.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return connection;
}

// The source is left with -1, so exactly one object closes the descriptor.
Connection::Connection(Connection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), timeout_(other.timeout_), buffer_(std::move(other.buffer_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  // Without this check, a move onto itself would close the descriptor it is meant to keep.
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    timeout_ = other.timeout_;
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

Connection::~Connection() { Close(); }

// May be called repeatedly: the descriptor becomes -1 after the first close.
void Connection::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Ends sending only; answers can still be read afterwards.
void Connection::ShutdownWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

// Gives 0 when the address cannot be read. The port arrives in network byte order and is
// converted.
int Connection::LocalPort() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

// send may take only part of the data, so the loop goes on with the rest until nothing is left. An
// empty input succeeds without a system call.
Error Connection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // With MSG_NOSIGNAL a connection closed by the peer gives an error instead of a SIGPIPE that
    // would end the test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError("send");
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Waits for input and then does a single recv, so one call adds between 1 byte and 16 KiB to
// buffer_.
Error Connection::Fill() {
  pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
  int ready = ::poll(&p, 1, static_cast<int>(timeout_.count()));
  if (ready < 0) return SystemError("poll");
  // ReadUntilClosed and WaitClosed tell the outcomes apart by these exact texts, so a change here
  // must be made there too.
  if (ready == 0) return errors::New("read timed out");
  char chunk[16 * 1024];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n < 0) return SystemError("recv");
  if (n == 0) return errors::New("connection closed");
  buffer_.append(chunk, static_cast<size_t>(n));
  return {};
}

Result<std::string> Connection::ReadLine() {
  for (;;) {
    // Searches the whole buffer after each Fill, so a line break split between two reads is still
    // found.
    size_t end = buffer_.find("\r\n");
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      return line;
    }
    if (Error err = Fill()) return Fail(err);
  }
}

Result<std::string> Connection::ReadExactly(size_t n) {
  // Asking for 0 bytes returns an empty string without touching the socket.
  while (buffer_.size() < n) {
    if (Error err = Fill()) return Fail(err);
  }
  std::string out = buffer_.substr(0, n);
  buffer_.erase(0, n);
  return out;
}

Result<std::string> Connection::ReadSome() {
  // Goes to the socket only when nothing is buffered, then hands over whatever there is.
  if (buffer_.empty()) {
    if (Error err = Fill()) return Fail(err);
  }
  return std::exchange(buffer_, std::string());
}

Result<std::string> Connection::ReadUntilClosed() {
  for (;;) {
    Error err = Fill();
    // Only an orderly close counts as success. After a timeout or a reset the caller gets the
    // error, and the bytes read so far stay in buffer_.
    if (err && err.message() == "connection closed") break;
    if (err) return Fail(err);
  }
  return std::exchange(buffer_, std::string());
}

bool Connection::WaitClosed(std::chrono::milliseconds timeout) {
  // The limit holds for each single read, so it starts again whenever data arrives.
  auto saved = std::exchange(timeout_, timeout);
  bool closed = false;
  for (;;) {
    Error err = Fill();
    buffer_.clear();
    if (!err) continue;
    // Errors other than the timeout count as closed, because a server may also end a connection
    // with a reset.
    closed = err.message() != "read timed out";
    break;
  }
  timeout_ = saved;
  return closed;
}

Result<Response> Connection::ReadResponseHead() {
  Response response;
  auto status_line = ReadLine();
  if (!status_line) return Fail(status_line.error());
  // "HTTP/1.1 200 OK"
  std::string_view line = *status_line;
  // Twelve characters are the length of "HTTP/1.1 200", so the digits read from positions 9 to 11
  // do exist.
  if (line.size() < 12 || !line.starts_with("HTTP/1.")) {
    return Fail(errors::Newf("malformed status line {:?}", line));
  }
  response.version = line[7] == '0' ? 10 : 11;
  auto [end, err] = std::from_chars(line.data() + 9, line.data() + 12, response.status);
  if (err != std::errc()) return Fail(errors::Newf("malformed status line {:?}", line));
  (void)end;
  for (;;) {
    auto field = ReadLine();
    if (!field) return Fail(field.error());
    if (field->empty()) break;
    // Splits at the first colon, so a value such as "a:80" keeps its own.
    size_t colon = field->find(':');
    if (colon == std::string::npos) return Fail(errors::Newf("malformed header field {:?}", *field));
    response.headers.Add(strings::Trim(std::string_view(*field).substr(0, colon)),
                         strings::Trim(std::string_view(*field).substr(colon + 1)));
  }
  response.chunked = strings::EqualFold(response.headers.Get("Transfer-Encoding"), "chunked");
  return response;
}

Result<std::string> Connection::ReadChunk() {
  auto size_line = ReadLine();
  if (!size_line) return Fail(size_line.error());
  std::string_view hex = *size_line;
  // Cuts off a chunk extension: "5;ext=1" becomes "5". Without a semicolon the whole line is kept.
  hex = hex.substr(0, hex.find(';'));
  size_t size = 0;
  auto [end, err] = std::from_chars(hex.data(), hex.data() + hex.size(), size, 16);
  // The size is hexadecimal, "10" meaning 16, and the text must be used up completely, so "1x" is
  // an error.
  if (err != std::errc() || end != hex.data() + hex.size()) {
    return Fail(errors::Newf("malformed chunk size {:?}", *size_line));
  }
  if (size == 0) {
    // Trailer fields, then the blank line.
    for (;;) {
      auto line = ReadLine();
      if (!line) return Fail(line.error());
      if (line->empty()) return std::string();
    }
  }
  auto data = ReadExactly(size);
  if (!data) return Fail(data.error());
  // The line break after the data is read as a line that has to be empty.
  auto crlf = ReadLine();
  if (!crlf) return Fail(crlf.error());
  if (!crlf->empty()) return Fail(errors::New("chunk not followed by a line break"));
  return data;
}

Result<Response> Connection::ReadResponse(bool head_request) {
  auto response = ReadResponseHead();
  if (!response) return response;
  // These answers have no body whatever their headers say. An interim 100 also returns here, and
  // the next call reads the final response.
  const bool no_body = head_request || response->status == 204 || response->status == 304 ||
                       response->status < 200;
  if (no_body) return response;
  if (response->chunked) {
    for (;;) {
      auto chunk = ReadChunk();
      if (!chunk) return Fail(chunk.error());
      if (chunk->empty()) break;
      response->body += *chunk;
    }
    return response;
  }
  std::string_view length_text = response->headers.Get("Content-Length");
  // With neither chunks nor a length, the body runs until the server closes the connection.
  if (length_text.empty()) {
    auto rest = ReadUntilClosed();
    if (!rest) return Fail(rest.error());
    response->body = std::move(*rest);
    return response;
  }
  size_t length = 0;
  auto [end, err] = std::from_chars(length_text.data(), length_text.data() + length_text.size(), length);
  if (err != std::errc()) return Fail(errors::Newf("malformed Content-Length {:?}", length_text));
  (void)end;
  auto body = ReadExactly(length);
  if (!body) return Fail(body.error());
  response->body = std::move(*body);
  return response;
}

std::string FormatRequest(std::string_view method, std::string_view target, const Headers& headers,
                          std::string_view body) {
  std::string out = fmt::format("{} {} HTTP/1.1\r\n", method, target);
  if (!headers.Has("Host")) out += "Host: 127.0.0.1\r\n";
  for (const auto& [name, value] : headers) out += fmt::format("{}: {}\r\n", name, value);
  // A length is added only for a body whose framing the caller has not set, so "hello" gets
  // "Content-Length: 5" while a test can still send headers that do not match.
  if (!body.empty() && !headers.Has("Content-Length") && !headers.Has("Transfer-Encoding")) {
    out += fmt::format("Content-Length: {}\r\n", body.size());
  }
  out += "\r\n";
  out += body;
  return out;
}

Result<Response> Client::Do(std::string_view method, std::string_view target, const Headers& headers,
                            std::string_view body) {
  if (!connection_) {
    auto dialed = Connection::Dial(port_, timeout_);
    if (!dialed) return Fail(dialed.error());
    connection_.emplace(std::move(*dialed));
  }
  if (Error err = connection_->Send(FormatRequest(method, target, headers, body))) {
    // Part of the request may already be out, so the connection is dropped and the next call
    // starts on a new one. The request is not repeated.
    connection_.reset();
    return Fail(err);
  }
  auto response = connection_->ReadResponse(method == "HEAD");
  // After a failed read the place in the input is unknown, and after "close" the server will take
  // no more requests, so neither connection is kept.
  if (!response || strings::EqualFold(response->headers.Get("Connection"), "close")) connection_.reset();
  return response;
}

Result<Response> Client::Get(std::string_view target, const Headers& headers) {
  return Do("GET", target, headers, {});
}

Result<Response> Client::Post(std::string_view target, std::string_view body, std::string_view content_type,
                              const Headers& headers) {
  Headers all = headers;
  // A type given in the caller's headers wins over the argument.
  if (!all.Has("Content-Type")) all.Set("Content-Type", content_type);
  return Do("POST", target, all, body);
}

}  // namespace korvane::http::testing

/*
 * A small HTTP/1.1 server on a loopback port for tests. One thread accepts connections, and each
 * connection gets a thread that parses requests in a loop, picks an answer and writes it through a
 * Responder. The answer comes from the path's handler, else its script, else the fallback, else a
 * 404. The mutex guards these tables, the records and the connection list, but is not held while
 * an answer is written. Stopping sets a flag, wakes the threads and joins them.
 */
#include "pkg/httpclient/testing/fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "pkg/strings/strings.h"

namespace korvane::httpclient::testing {
namespace {

using strings::EqualFold;

// Tested before each further read, so the buffer can pass it by at most one read of 16 KiB.
constexpr size_t kMaxHeadBytes = 64 * 1024;
// 256 MiB. Applied to a declared length before the body is read, and to the running total of a
// chunked body.
constexpr size_t kMaxBodyBytes = size_t{256} << 20;
// The longest a waiting thread goes without looking at the stop flag.
constexpr int kPollMs = 50;

std::string_view Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Without a content length the head announces a chunked body, which is how Start uses it. JSON is
// the content type unless the headers name one.
std::string Head(int status, const HeaderList& headers, std::optional<size_t> content_length) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status, Reason(status));
  bool has_type = false;
  for (const auto& [name, value] : headers) {
    if (EqualFold(name, "Content-Type")) has_type = true;
    head += fmt::format("{}: {}\r\n", name, value);
  }
  if (!has_type) head += "Content-Type: application/json\r\n";
  if (content_length) {
    head += fmt::format("Content-Length: {}\r\n", *content_length);
  } else {
    head += "Transfer-Encoding: chunked\r\n";
  }
  head += "\r\n";
  return head;
}

// Reads from the socket into `buffer`; false on close, error or stop.
bool ReadMore(int fd, std::string& buffer, const std::atomic<bool>& stopping) {
  char chunk[16 * 1024];
  while (!stopping.load()) {
    pollfd pfd{fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, kPollMs);
    if (ready < 0 && errno != EINTR) return false;
    // A timeout or an interrupted wait goes round again, which rechecks the stop flag.
    if (ready <= 0) continue;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
  }
  return false;
}

}  // namespace

// Gives the first value of the field, or an empty string when it is absent.
std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualFold(key, name)) return value;
  }
  return {};
}

bool Responder::WriteAll(std::string_view data) {
  if (broken_ || cut_) return false;
  while (!data.empty()) {
    // The kernel may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error return; otherwise SIGPIPE would end the test process.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Stays set, so later writes fail at once and Serve leaves the connection.
      broken_ = true;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Responder::Send(const Reply& reply) {
  if (answered_) return;
  // Pause fails when the server is stopping; the connection is then cut rather than answered.
  if (reply.delay.count() > 0 && !Pause(reply.delay)) {
    Cut();
    return;
  }
  answered_ = true;
  std::string out = Head(reply.status, reply.headers, reply.body.size());
  out += reply.body;
  WriteAll(out);
}

bool Responder::Start(int status, const HeaderList& headers) {
  if (answered_) return false;
  answered_ = true;
  streaming_ = true;
  return WriteAll(Head(status, headers, std::nullopt));
}

bool Responder::Write(std::string_view data) {
  // An empty piece must not be written, because a chunk of size 0 marks the end of the body.
  if (!streaming_ || data.empty()) return !broken_ && !cut_;
  // The size goes out in hex: 26 bytes are sent as "1a", a line break, the data and another line
  // break.
  return WriteAll(fmt::format("{:x}\r\n", data.size())) && WriteAll(data) && WriteAll("\r\n");
}

void Responder::End() {
  if (!streaming_) return;
  WriteAll("0\r\n\r\n");
  // Makes a second End do nothing, so a handler may call it although Serve ends an open stream
  // itself.
  streaming_ = false;
}

void Responder::Cut() {
  // Counts as an answer, so that Serve does not try to send its 500. The socket is only shut down
  // here; Stop closes the descriptor.
  answered_ = true;
  if (cut_) return;
  cut_ = true;
  ::shutdown(fd_, SHUT_RDWR);
}

// Waits on the server's stop signal instead of sleeping, so Stop cuts it short. True means the
// full time has passed.
bool Responder::Pause(std::chrono::milliseconds duration) { return !server_.WaitStopping(duration); }

FakeServer::FakeServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("fake server: socket");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, so servers can run side by side; the number is read
  // back below.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 128) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("fake server: bind/listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, when the socket is listening and the port is known.
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

FakeServer::~FakeServer() { Stop(); }

std::string FakeServer::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

void FakeServer::Handle(const std::string& path, Handler handler) {
  std::lock_guard lock(mu_);
  handlers_[path] = std::move(handler);
}

void FakeServer::Script(const std::string& path, std::vector<Reply> replies) {
  std::lock_guard lock(mu_);
  // Scripting a path again replaces its replies and starts from the first one.
  scripts_[path] = ScriptState{std::move(replies), 0};
}

void FakeServer::SetFallback(Handler handler) {
  std::lock_guard lock(mu_);
  fallback_ = std::move(handler);
}

size_t FakeServer::request_count() const {
  std::lock_guard lock(mu_);
  return total_requests_;
}

size_t FakeServer::request_count(std::string_view path) const {
  std::lock_guard lock(mu_);
  auto it = per_path_.find(path);
  return it == per_path_.end() ? 0 : it->second;
}

// Returns a copy made under the lock, so a test can read it while requests still arrive.
std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

bool FakeServer::WaitStopping(std::chrono::milliseconds duration) {
  std::unique_lock lock(mu_);
  return stop_cv_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

void FakeServer::Stop() {
  {
    std::lock_guard lock(mu_);
    // A second call returns here. Setting the flag under the lock keeps a waiter from missing the
    // wake-up between its check of the flag and its sleep.
    if (stopping_.exchange(true)) return;
  }
  stop_cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);  // wakes the accept loop at once
  // Joined before the list is taken, so no connection can be added after the swap.
  if (accept_thread_.joinable()) accept_thread_.join();
  ::close(listen_fd_);
  std::vector<Connection> conns;
  {
    std::lock_guard lock(mu_);
    // The threads are joined without the lock, since a thread still in Dispatch needs it to
    // finish.
    conns.swap(conns_);
  }
  // All sockets are shut down first, so the threads wake together. Each descriptor is closed only
  // after its thread has ended, so its number cannot be reused under a running thread.
  for (Connection& c : conns) ::shutdown(c.fd, SHUT_RDWR);
  for (Connection& c : conns) {
    if (c.thread.joinable()) c.thread.join();
    ::close(c.fd);
  }
}

void FakeServer::AcceptLoop() {
  while (!stopping()) {
    pollfd pfd{listen_fd_, POLLIN, 0};
    int ready = ::poll(&pfd, 1, kPollMs);
    if (ready <= 0 || stopping()) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // TCP_NODELAY sends small writes at once, so streamed pieces are not held back to be merged.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Requests on one connection record the same number, which lets a test see whether a
    // connection was reused.
    size_t number = ++connections_;
    std::lock_guard lock(mu_);
    if (stopping()) {
      ::close(fd);
      return;
    }
    conns_.push_back(Connection{fd, std::thread([this, fd, number] { Serve(fd, number); })});
  }
}

void FakeServer::Serve(int fd, size_t connection_number) {
  // Lives as long as the connection: bytes read beyond one request stay here and begin the next.
  std::string buffer;
  while (!stopping()) {
    size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > kMaxHeadBytes || !ReadMore(fd, buffer, stopping_)) return;
    }
    RecordedRequest request;
    request.connection = connection_number;
    std::string_view head(buffer.data(), head_end);
    size_t line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    // The first and last space bound the target: "GET /a?b=1 HTTP/1.1" gives the method "GET", the
    // path "/a" and the query "b=1".
    size_t sp1 = request_line.find(' ');
    size_t sp2 = request_line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 <= sp1) return;
    request.method = std::string(request_line.substr(0, sp1));
    request.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
    size_t q = request.target.find('?');
    request.path = request.target.substr(0, q);
    if (q != std::string::npos) request.query = request.target.substr(q + 1);

    size_t content_length = 0;
    bool chunked = false;
    bool close_after = false;
    std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    while (!rest.empty()) {
      size_t eol = rest.find("\r\n");
      std::string_view line = rest.substr(0, eol);
      rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view name = strings::Trim(line.substr(0, colon), " \t\r");
      std::string_view value = strings::Trim(line.substr(colon + 1), " \t\r");
      request.headers.emplace_back(name, value);
      if (EqualFold(name, "Content-Length")) content_length = std::strtoull(std::string(value).c_str(), nullptr, 10);
      if (EqualFold(name, "Transfer-Encoding") && EqualFold(value, "chunked")) chunked = true;
      if (EqualFold(name, "Connection") && EqualFold(value, "close")) close_after = true;
    }
    // The 4 is the length of the blank-line marker that ends the head.
    buffer.erase(0, head_end + 4);

    if (chunked) {
      while (true) {
        size_t eol;
        while ((eol = buffer.find("\r\n")) == std::string::npos) {
          if (!ReadMore(fd, buffer, stopping_)) return;
        }
        size_t size = std::strtoull(buffer.substr(0, eol).c_str(), nullptr, 16);
        if (request.body.size() + size > kMaxBodyBytes) return;
        // Waits for the size line, the data and both line breaks: for "5\r\nhello\r\n" eol is 1,
        // so 1 + 2 + 5 + 2 = 10 bytes, which are then erased together.
        while (buffer.size() < eol + 2 + size + 2) {
          if (!ReadMore(fd, buffer, stopping_)) return;
        }
        request.body.append(buffer, eol + 2, size);
        buffer.erase(0, eol + 2 + size + 2);
        // Checked after the erase, so the line break of the final chunk does not leak into the
        // next request.
        if (size == 0) break;
      }
    } else {
      if (content_length > kMaxBodyBytes) return;
      while (buffer.size() < content_length) {
        if (!ReadMore(fd, buffer, stopping_)) return;
      }
      request.body = buffer.substr(0, content_length);
      buffer.erase(0, content_length);
    }

    Responder responder(*this, fd);
    Dispatch(request, responder);
    // A handler that returned without answering would leave the client waiting, so it gets a 500.
    if (!responder.answered()) responder.Send(500, R"({"error":"no reply scripted"})");
    if (responder.streaming_) responder.End();
    if (responder.cut() || responder.broken_ || close_after) return;
  }
}

// Chooses under the lock but answers outside it: a handler or a delayed reply may call Pause,
// which takes the same mutex and would deadlock.
void FakeServer::Dispatch(const RecordedRequest& request, Responder& responder) {
  Handler handler;
  std::optional<Reply> scripted;
  {
    std::lock_guard lock(mu_);
    // Counted before the answer is written, so a client that has its answer finds the request in
    // the counts.
    ++total_requests_;
    ++per_path_[request.path];
    if (recording_) requests_.push_back(request);
    if (auto it = handlers_.find(request.path); it != handlers_.end()) {
      handler = it->second;
    } else if (auto script = scripts_.find(request.path); script != scripts_.end() && !script->second.replies.empty()) {
      ScriptState& state = script->second;
      // The last reply repeats: with two replies, the first request gets the first, and the second
      // and third both get the second.
      scripted = state.replies[std::min(state.next, state.replies.size() - 1)];
      ++state.next;
    } else {
      handler = fallback_;
    }
  }
  if (scripted) {
    responder.Send(*scripted);
  } else if (handler) {
    handler(request, responder);
  } else {
    responder.Send(404, R"({"error":"not found"})");
  }
}

}  // namespace korvane::httpclient::testing

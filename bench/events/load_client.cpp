// Load client of the event benchmark (see run). One thread drives every
// stream with epoll; a second posts the chat messages and a third probes
// "/health".
//
// 1. Opens the streams: `general` on "channel:general" with the signed-in
//    token, `users` on "user:<id>" channels, each with a token of its own
//    signed with the service's secret (see run), and waits for every
//    greeting. The server's resident memory is read before and after.
// 2. Probes "/health" while the streams are idle.
// 3. Posts `events` chat messages, one every `interval` milliseconds (or as
//    soon as the previous one was answered, when that takes longer), while
//    probing "/health", until every general stream has every message.
//
// Prints "name value" lines; latencies in milliseconds, memory in KiB.
//
//   events_load_client PORT SERVER_PID TOKEN SECRET [--general N] [--users N]
//                      [--events N] [--interval MS] [--timeout SECONDS]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/support/paced_probe.h"
#include "pkg/auth/base64url.h"
#include "pkg/auth/jwt.h"
#include "pkg/http/testing/client.h"

namespace {

using Clock = std::chrono::steady_clock;
using korvane::bench::Percentile;
using namespace std::chrono_literals;

// Matched as raw text, not parsed as JSON, to keep the client cheap per delivery. It therefore
// depends on the server writing "type" first and without spaces.
constexpr std::string_view kChatPrefix = "data: {\"type\":\"chat\",";
// Post sends the text as "content", and it is looked for here under "message". The message number
// follows directly after the dash.
constexpr std::string_view kMarker = "\"message\":\"bench-";
// Compared with the whole event, after Parse has cut off the blank line that ends it.
constexpr std::string_view kGreeting = "data: {\"type\":\"connected\"}";
// Limits the streams that are between connect and greeting, so that thousands of connections are
// not started in one burst.
constexpr size_t kMaxHandshakes = 512;

// Steady time, so stamps taken on the posting thread and on the epoll thread can be subtracted. A
// stamp of 0 is used elsewhere to mean "not received".
int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

double Ms(int64_t ns) { return static_cast<double>(ns) / 1e6; }

[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "events_load_client: %s\n", message.c_str());
  std::exit(1);
}

// Reads the first word of each line and skips the rest until it meets the wanted key. The kernel
// gives this value in kB, so it is returned as it stands.
long ResidentKib(int pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    status.ignore(1 << 12, '\n');
  }
  Die("cannot read the server's VmRSS");
}

// CPU time (user + system) of a process in seconds.
double CpuSeconds(int pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  // The command name may itself contain spaces and parentheses, so counting fields from the start
  // of the line would not be reliable.
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name, which ends with the last ')'.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  // The text left begins at field 3, hence the start value. Fields 14 and 15 are user and system
  // time in clock ticks; at 100 ticks a second, 250 ticks give 2.5 s.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The defaults open 10,000 streams and expect 8000 x 100 = 800,000 deliveries, with posts spread
// over about two seconds.
struct Options {
  int port = 0;
  int pid = 0;
  std::string token;
  std::string secret;
  size_t general = 8000;
  size_t users = 2000;
  int events = 100;
  int interval_ms = 20;
  // Applies separately to opening the streams and to the broadcast, so a run can last longer than
  // this.
  int timeout_s = 120;
};

// Tokens for the user channels: the claims of the signed-in token with
// another user id each.
class TokenMinter {
 public:
  // Reads the claims between the token's two dots without checking the signature; only the issuer
  // and audience are kept, so that minted tokens carry the same ones.
  TokenMinter(const std::string& token, std::string secret) : secret_(std::move(secret)) {
    const size_t first = token.find('.');
    const size_t second = token.find('.', first + 1);
    auto payload = korvane::auth::Base64URLDecode(std::string_view(token).substr(first + 1, second - first - 1));
    if (first == std::string::npos || second == std::string::npos || !payload) Die("malformed token");
    auto claims = nlohmann::json::parse(*payload);
    issuer_ = claims.value("iss", "");
    if (claims.contains("aud")) {
      // A JWT audience may be a single string or an array; both end up as a list.
      if (claims["aud"].is_string()) audience_.push_back(claims["aud"]);
      if (claims["aud"].is_array()) audience_ = claims["aud"].get<std::vector<std::string>>();
    }
  }

  // Signs a fresh token valid for one hour from now, with the user id as both subject and user
  // claim.
  std::string For(const std::string& user_id) const {
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    korvane::auth::JWTClaims claims;
    claims.issuer = issuer_;
    claims.subject = user_id;
    claims.audience = audience_;
    claims.issued_at = now;
    claims.expires_at = now + 3600;
    claims.user_id = user_id;
    auto signed_token = korvane::auth::SignHS256(secret_, claims);
    if (!signed_token) Die(signed_token.error().message());
    return *signed_token;
  }

 private:
  std::string secret_;
  std::string issuer_;
  std::vector<std::string> audience_;
};

// One event stream: its socket and the parse state of its chunked body.
struct Stream {
  // A stream goes from kConnecting to kHead, then round kChunkSize, kChunkData and kChunkEnd for
  // each chunk. kClosed can follow any phase and is final.
  enum class Phase { kConnecting, kHead, kChunkSize, kChunkData, kChunkEnd, kClosed };

  int fd = -1;
  bool general = false;
  Phase phase = Phase::kConnecting;
  // Decides how a later close is counted: as a failed opening before the greeting, as closed by
  // the server after it.
  bool greeted = false;
  std::string request;
  // Bytes of `request` already written, so that a partial write resumes where it stopped.
  size_t sent = 0;
  std::string in;   // bytes not yet parsed
  std::string sse;  // event text not yet split into events
  size_t chunk_left = 0;
  // Starts below 0 so that message 0 is not taken for a late one.
  int highest = -1;  // highest message number seen
  int count = 0;     // distinct messages received
};

// The thread that calls Run also runs Loop, and it alone touches the streams and counters, which
// is why they need no locks. Post and ProbeHealth run on threads of their own, and their results
// are read only after the join.
class Load {
 public:
  explicit Load(Options options) : options_(std::move(options)), minter_(options_.token, options_.secret) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) Die("epoll_create1 failed");
    streams_.resize(options_.general + options_.users);
    // One slot per general stream and message, 0 until it arrives. The defaults need 800,000 slots
    // of 8 bytes, about 6.4 MB.
    received_ns_.assign(options_.general * static_cast<size_t>(options_.events), 0);
  }

  void Run();

 private:
  void Open(size_t index);
  void Loop(const std::function<bool()>& done, Clock::time_point deadline);
  void OnWritable(size_t index);
  void OnReadable(size_t index);
  bool Parse(Stream& s, size_t index, int64_t now);
  void OnEvent(Stream& s, size_t index, std::string_view event, int64_t now);
  void CloseStream(Stream& s);
  std::vector<double> ProbeHealth(const std::atomic<bool>& stop, std::chrono::milliseconds duration);
  void Post(std::vector<int64_t>& posted_ns, std::vector<int64_t>& answered_ns, std::vector<int>& statuses);

  // Must stay declared before minter_: members are initialised in declaration order, and minter_
  // is built from the token and secret stored here.
  Options options_;
  TokenMinter minter_;
  int epoll_ = -1;
  std::vector<Stream> streams_;
  std::vector<int64_t> received_ns_;  // [general stream][message]
  // Streams open in index order, general ones first, so a general stream's index is also its row
  // in received_ns_.
  size_t next_to_open_ = 0;
  // Raised by Open and lowered once per stream, either by the greeting or by a close before it.
  // Loop opens more streams while this is under the limit.
  size_t handshaking_ = 0;
  // Never goes down: a stream that is greeted and later closed counts here and in
  // closed_by_server_.
  size_t greeted_ = 0;
  size_t failed_ = 0;           // never got a greeting
  size_t closed_by_server_ = 0;  // ended after the greeting
  size_t complete_ = 0;          // general streams holding every message
  size_t reordered_ = 0;
  size_t duplicates_ = 0;
  size_t leaked_ = 0;  // chat messages on user channels
  size_t other_events_ = 0;
  size_t keepalives_ = 0;
};

// Starts a connection and returns without waiting for it. The request is prepared now and sent by
// OnWritable once the socket is connected.
void Load::Open(size_t index) {
  Stream& s = streams_[index];
  s.general = index < options_.general;
  const std::string channel = s.general ? "channel:general" : fmt::format("user:bench-user-{}", index);
  const std::string token = s.general ? options_.token : minter_.For(fmt::format("bench-user-{}", index));
  s.request = fmt::format(
      "GET /api/korvane/events?channel={} HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n"
      "Authorization: Bearer {}\r\n\r\n",
      channel, token);
  s.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s.fd < 0) Die(fmt::format("socket: {}", std::strerror(errno)));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(options_.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // EINPROGRESS is the usual answer of a non-blocking connect; the outcome shows up later through
  // epoll.
  if (connect(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
    Die(fmt::format("connect: {}", std::strerror(errno)));
  }
  epoll_event event{};
  // EPOLLOUT reports that the connect has finished. The event carries the stream's index, from
  // which the handlers find its state.
  event.events = EPOLLOUT | EPOLLIN;
  event.data.u64 = index;
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, s.fd, &event) != 0) Die("epoll_ctl failed");
  ++handshaking_;
}

void Load::CloseStream(Stream& s) {
  // Makes a second call harmless, so no stream is counted twice.
  if (s.phase == Stream::Phase::kClosed) return;
  if (s.greeted) {
    ++closed_by_server_;
  } else {
    ++failed_;
    --handshaking_;
  }
  s.phase = Stream::Phase::kClosed;
  epoll_ctl(epoll_, EPOLL_CTL_DEL, s.fd, nullptr);
  close(s.fd);
  // The kernel may give the same number to the next socket, so the old one must not stay behind.
  s.fd = -1;
}

// A failed connect also ends up here or in OnReadable, where the write or read reports the error
// and the stream is closed.
void Load::OnWritable(size_t index) {
  Stream& s = streams_[index];
  if (s.phase != Stream::Phase::kConnecting) return;
  while (s.sent < s.request.size()) {
    ssize_t n = write(s.fd, s.request.data() + s.sent, s.request.size() - s.sent);
    // Nothing is lost by returning: epoll is level-triggered here and reports the socket again
    // while it is writable.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      CloseStream(s);
      return;
    }
    s.sent += static_cast<size_t>(n);
  }
  // Swapping with an empty string gives the memory back, which clear() need not do; with thousands
  // of open streams this adds up.
  std::string().swap(s.request);
  s.phase = Stream::Phase::kHead;
  epoll_event event{};
  // Stops watching for EPOLLOUT. An idle socket is nearly always writable, so leaving it on would
  // wake the loop without pause.
  event.events = EPOLLIN;
  event.data.u64 = index;
  epoll_ctl(epoll_, EPOLL_CTL_MOD, s.fd, &event);
}

void Load::OnReadable(size_t index) {
  Stream& s = streams_[index];
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = read(s.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    // Zero means the server closed the connection; a negative value here is a real error, since
    // EINTR and EAGAIN were handled above.
    if (n <= 0) {
      CloseStream(s);
      return;
    }
    s.in.append(buffer, static_cast<size_t>(n));
    // One time stamp serves all events completed by this read, taken right after it so that
    // parsing time does not count as latency.
    if (!Parse(s, index, NowNs())) {
      CloseStream(s);
      return;
    }
    // Drained for now; epoll reports the socket again when more arrives.
    if (static_cast<size_t>(n) < sizeof buffer) return;
  }
}

// Consumes what `in` holds; false when the stream is over or malformed.
bool Load::Parse(Stream& s, size_t index, int64_t now) {
  // Everything before `at` is consumed. It is erased once after the loop, which avoids shifting
  // the buffer at each step.
  size_t at = 0;
  bool open = true;
  while (open) {
    if (s.phase == Stream::Phase::kHead) {
      size_t end = s.in.find("\r\n\r\n", at);
      // The head may arrive in pieces, so nothing is judged until its closing blank line is there.
      if (end == std::string::npos) break;
      if (!std::string_view(s.in).substr(at).starts_with("HTTP/1.1 200")) {
        std::fprintf(stderr, "events_load_client: stream refused: %s\n", s.in.substr(at, s.in.find('\r', at) - at).c_str());
        return false;
      }
      at = end + 4;
      s.phase = Stream::Phase::kChunkSize;
    } else if (s.phase == Stream::Phase::kChunkSize) {
      size_t end = s.in.find("\r\n", at);
      if (end == std::string::npos) break;
      // The size is hexadecimal and parsing stops at the carriage return: "1a" means 26 bytes.
      s.chunk_left = std::strtoul(s.in.c_str() + at, nullptr, 16);
      at = end + 2;
      // Ends the loop, but events already collected are still delivered below before the caller
      // closes the stream.
      if (s.chunk_left == 0) open = false;  // the server ended the stream
      s.phase = Stream::Phase::kChunkData;
    } else if (s.phase == Stream::Phase::kChunkData) {
      // Takes what is there. With 100 bytes due and 40 in the buffer, 40 are moved and chunk_left
      // becomes 60, so the phase stays the same until the next read.
      size_t take = std::min(s.chunk_left, s.in.size() - at);
      // Without this break an empty buffer would keep the loop spinning in this phase.
      if (take == 0 && s.chunk_left > 0) break;
      s.sse.append(s.in, at, take);
      at += take;
      s.chunk_left -= take;
      if (s.chunk_left == 0) s.phase = Stream::Phase::kChunkEnd;
    } else if (s.phase == Stream::Phase::kChunkEnd) {
      // The line break after the chunk data can be split between two reads, so both bytes must be
      // present.
      if (s.in.size() - at < 2) break;
      at += 2;
      s.phase = Stream::Phase::kChunkSize;
    } else {
      break;
    }
  }
  s.in.erase(0, at);
  size_t start = 0;
  // Chunks and events need not line up: one chunk may hold several events, and one event may span
  // chunks. An unfinished tail stays in sse for the next call.
  for (size_t end; (end = s.sse.find("\n\n", start)) != std::string::npos; start = end + 2) {
    OnEvent(s, index, std::string_view(s.sse).substr(start, end - start), now);
  }
  s.sse.erase(0, start);
  // Gives back large buffers once they are empty, while small ones are kept to spare an allocation
  // on the next event.
  if (s.in.capacity() > 4096 && s.in.empty()) std::string().swap(s.in);
  if (s.sse.capacity() > 4096 && s.sse.empty()) std::string().swap(s.sse);
  return open;
}

// Sorts one event into a counter or a received slot. The view points into the stream's sse buffer
// and is valid only during the call.
void Load::OnEvent(Stream& s, size_t index, std::string_view event, int64_t now) {
  if (event == kGreeting) {
    // A repeated greeting is ignored; counting it would lower handshaking_ a second time.
    if (!s.greeted) {
      s.greeted = true;
      ++greeted_;
      --handshaking_;
    }
    return;
  }
  // In an event stream, a line starting with a colon is a comment, which is counted here as a
  // keepalive.
  if (event.starts_with(":")) {
    ++keepalives_;
    return;
  }
  if (!event.starts_with(kChatPrefix)) {
    ++other_events_;
    return;
  }
  size_t marker = event.find(kMarker);
  if (marker == std::string_view::npos) {
    ++other_events_;
    return;
  }
  // Must come before the slot is computed, because received_ns_ has no rows for user streams.
  if (!s.general) {
    ++leaked_;
    return;
  }
  // Parsing stops at the closing quote, so bench-42 gives 42.
  const int number = std::atoi(event.data() + marker + kMarker.size());
  if (number < 0 || number >= options_.events) {
    ++other_events_;
    return;
  }
  // Rows are streams and columns are messages: with 100 events, stream 3 and message 7 share slot
  // 307.
  int64_t& slot = received_ns_[index * static_cast<size_t>(options_.events) + static_cast<size_t>(number)];
  if (slot != 0) {
    ++duplicates_;
    return;
  }
  slot = now;
  // Counts arrivals below the highest number seen. The order 0, 2, 1 counts once, for message 1.
  if (number < s.highest) ++reordered_;
  s.highest = std::max(s.highest, number);
  // Duplicates have returned by now, so the count reaches the total exactly once per stream.
  if (++s.count == options_.events) ++complete_;
}

// Opens pending streams and handles socket events until `done` holds or the deadline passes. A
// `done` that is always false turns it into a timed wait that keeps reading.
void Load::Loop(const std::function<bool()>& done, Clock::time_point deadline) {
  epoll_event events[1024];
  while (!done() && Clock::now() < deadline) {
    while (handshaking_ < kMaxHandshakes && next_to_open_ < streams_.size()) Open(next_to_open_++);
    // Waits at most 10 ms, so that `done` and the deadline are checked even when no socket has
    // news.
    int n = epoll_wait(epoll_, events, 1024, 10);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Die("epoll_wait failed");
    for (int i = 0; i < n; ++i) {
      const size_t index = events[i].data.u64;
      if (streams_[index].phase == Stream::Phase::kClosed) continue;
      if (events[i].events & EPOLLOUT) OnWritable(index);
      // OnWritable may just have closed the stream, leaving no descriptor to read from.
      if (streams_[index].phase == Stream::Phase::kClosed) continue;
      if (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) OnReadable(index);
    }
  }
}

// GET /health 200 times a second, until `stop` or `duration`; the latencies
// in milliseconds, sorted. A failure counts as one second.
std::vector<double> Load::ProbeHealth(const std::atomic<bool>& stop, std::chrono::milliseconds duration) {
  korvane::bench::ProbeResult result = korvane::bench::PacedGet(options_.port, "/health", 5ms, duration, &stop);
  // Failures are added as slow requests so that they push the high percentiles up instead of
  // vanishing from them.
  result.latencies_ms.insert(result.latencies_ms.end(), static_cast<size_t>(result.failures), 1000.0);
  // The move is needed because a member of a local object is not moved implicitly on return;
  // without it the vector would be copied.
  return std::move(result.latencies_ms);
}

// Sends the messages one after another on one client. The vectors must already have one element
// per event, and the caller reads them only after joining this thread.
void Load::Post(std::vector<int64_t>& posted_ns, std::vector<int64_t>& answered_ns, std::vector<int>& statuses) {
  korvane::http::testing::Client client(options_.port);
  korvane::http::Headers headers;
  headers.Set("Authorization", "Bearer " + options_.token);
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < options_.events; ++i) {
    // Times are fixed from the start, not from the previous reply: at 20 ms, message 5 is due at
    // 100 ms. After a slow reply, overdue messages go out at once until the schedule is met again.
    std::this_thread::sleep_until(start + i * std::chrono::milliseconds(options_.interval_ms));
    const std::string body = fmt::format("{{\"content\":\"bench-{}\"}}", i);
    // Stamped before the request leaves, so delivery latency includes the request's own way to the
    // server.
    posted_ns[static_cast<size_t>(i)] = NowNs();
    auto response = client.Post("/api/korvane/chat/messages", body, "application/json", headers);
    answered_ns[static_cast<size_t>(i)] = NowNs();
    // 0 stands for no response at all, and Run counts it as a failed post.
    statuses[static_cast<size_t>(i)] = response ? response->status : 0;
  }
}

void Load::Run() {
  const size_t total = streams_.size();
  const long rss_before = ResidentKib(options_.pid);
  const Clock::time_point open_start = Clock::now();
  Loop([&] { return greeted_ + failed_ == total; }, open_start + std::chrono::seconds(options_.timeout_s));
  const double open_seconds = std::chrono::duration<double>(Clock::now() - open_start).count();
  // The later figures assume the full set of streams, so a partial opening ends the run.
  if (greeted_ != total) Die(fmt::format("only {} of {} streams opened ({} failed)", greeted_, total, failed_));
  // Let the server finish what the last connections left behind.
  Loop([] { return false; }, Clock::now() + 1s);
  const long rss_open = ResidentKib(options_.pid);

  // Stays false, so the two-second duration is what ends the idle probe.
  std::atomic<bool> never{false};
  std::vector<double> health_idle = ProbeHealth(never, 2s);

  std::printf("streams %zu\n", total);
  std::printf("general_streams %zu\n", options_.general);
  std::printf("user_streams %zu\n", options_.users);
  std::printf("open_seconds %.2f\n", open_seconds);
  std::printf("rss_before_kib %ld\n", rss_before);
  std::printf("rss_open_kib %ld\n", rss_open);
  // Growth shared over all streams: 150,000 KiB more for 10,000 streams prints 15.00.
  std::printf("rss_per_stream_kib %.2f\n", static_cast<double>(rss_open - rss_before) / static_cast<double>(total));
  std::printf("health_idle_p50_ms %.3f\n", Percentile(health_idle, 0.50));
  std::printf("health_idle_p99_ms %.3f\n", Percentile(health_idle, 0.99));
  std::fflush(stdout);
  // With no events, only the opening and idle figures are wanted. Returning here also keeps
  // post_ns.back() below from meeting an empty vector.
  if (options_.events == 0) return;

  std::vector<int64_t> posted_ns(static_cast<size_t>(options_.events), 0);
  std::vector<int64_t> answered_ns(static_cast<size_t>(options_.events), 0);
  std::vector<int> statuses(static_cast<size_t>(options_.events), 0);
  std::atomic<bool> stop_probe{false};
  std::vector<double> health_busy;
  std::thread prober([&] { health_busy = ProbeHealth(stop_probe, std::chrono::seconds(options_.timeout_s)); });
  std::thread poster([&] { Post(posted_ns, answered_ns, statuses); });
  const Clock::time_point broadcast_start = Clock::now();
  const double server_cpu_start = CpuSeconds(options_.pid);
  const double client_cpu_start = CpuSeconds(getpid());
  // A closed stream can no longer complete, so closed ones count towards the end instead of
  // holding the loop until its deadline.
  Loop([&] { return complete_ + closed_by_server_ >= options_.general; },
       broadcast_start + std::chrono::seconds(options_.timeout_s));
  poster.join();
  const double posting_seconds = std::chrono::duration<double>(Clock::now() - broadcast_start).count();
  // Whatever is still on its way after the last post.
  Loop([&] { return complete_ + closed_by_server_ >= options_.general; }, Clock::now() + 5s);
  const double broadcast_seconds = std::chrono::duration<double>(Clock::now() - broadcast_start).count();
  const double server_cpu = CpuSeconds(options_.pid) - server_cpu_start;
  const double client_cpu = CpuSeconds(getpid()) - client_cpu_start;
  // Set before the join; otherwise the probe would run on for its whole duration.
  stop_probe.store(true);
  prober.join();
  const long rss_after = ResidentKib(options_.pid);
  // Anything arriving late counts as lost, not as delivered.
  Loop([] { return false; }, Clock::now() + 200ms);

  int failed_posts = 0;
  for (int status : statuses) failed_posts += status == 200 ? 0 : 1;
  std::vector<int64_t> post_ns;
  for (size_t i = 0; i < posted_ns.size(); ++i) post_ns.push_back(answered_ns[i] - posted_ns[i]);
  std::sort(post_ns.begin(), post_ns.end());
  std::vector<int64_t> latencies;
  latencies.reserve(received_ns_.size());
  // For each message, the slowest delivery: latencies of 3, 9 and 5 ms give 9.
  std::vector<int64_t> per_event(static_cast<size_t>(options_.events), 0);  // until the last subscriber had it
  size_t lost = 0;
  for (size_t s = 0; s < options_.general; ++s) {
    for (size_t e = 0; e < static_cast<size_t>(options_.events); ++e) {
      const int64_t received = received_ns_[s * static_cast<size_t>(options_.events) + e];
      if (received == 0) {
        ++lost;
        continue;
      }
      // Receipt minus the moment before the post, both on the steady clock.
      const int64_t latency = received - posted_ns[e];
      latencies.push_back(latency);
      per_event[e] = std::max(per_event[e], latency);
    }
  }
  std::sort(latencies.begin(), latencies.end());
  std::sort(per_event.begin(), per_event.end());

  std::printf("rss_after_broadcast_kib %ld\n", rss_after);
  std::printf("events %d\n", options_.events);
  std::printf("interval_ms %d\n", options_.interval_ms);
  std::printf("failed_posts %d\n", failed_posts);
  std::printf("post_p50_ms %.3f\n", Ms(Percentile(post_ns, 0.50)));
  std::printf("post_max_ms %.3f\n", Ms(post_ns.back()));
  std::printf("posting_seconds %.2f\n", posting_seconds);
  std::printf("broadcast_seconds %.2f\n", broadcast_seconds);
  std::printf("server_cpu_seconds %.2f\n", server_cpu);
  std::printf("client_cpu_seconds %.2f\n", client_cpu);
  // Deliveries and lost add up to general streams times events, because each slot is counted as
  // one or the other.
  std::printf("deliveries %zu\n", latencies.size());
  std::printf("latency_p50_ms %.3f\n", Ms(Percentile(latencies, 0.50)));
  std::printf("latency_p99_ms %.3f\n", Ms(Percentile(latencies, 0.99)));
  std::printf("latency_max_ms %.3f\n", Ms(latencies.empty() ? 0 : latencies.back()));
  std::printf("all_subscribers_p50_ms %.3f\n", Ms(Percentile(per_event, 0.50)));
  std::printf("all_subscribers_max_ms %.3f\n", Ms(per_event.empty() ? 0 : per_event.back()));
  std::printf("lost %zu\n", lost);
  std::printf("reordered %zu\n", reordered_);
  std::printf("duplicates %zu\n", duplicates_);
  std::printf("leaked_to_user_channels %zu\n", leaked_);
  std::printf("streams_closed_by_server %zu\n", closed_by_server_);
  std::printf("other_events %zu\n", other_events_);
  std::printf("health_busy_requests %zu\n", health_busy.size());
  std::printf("health_busy_p50_ms %.3f\n", Percentile(health_busy, 0.50));
  std::printf("health_busy_p99_ms %.3f\n", Percentile(health_busy, 0.99));
  std::printf("health_busy_max_ms %.3f\n", health_busy.empty() ? 0.0 : health_busy.back());
}

Options ParseArgs(int argc, char** argv) {
  if (argc < 5) {
    Die("usage: events_load_client PORT SERVER_PID TOKEN SECRET [--general N] [--users N] [--events N] "
        "[--interval MS] [--timeout SECONDS]");
  }
  Options options;
  options.port = std::atoi(argv[1]);
  options.pid = std::atoi(argv[2]);
  options.token = argv[3];
  options.secret = argv[4];
  // Flags and values are read in pairs, in any order, and a repeated flag keeps its last value.
  for (int i = 5; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const long value = std::atol(argv[i + 1]);
    if (flag == "--general") options.general = static_cast<size_t>(value);
    else if (flag == "--users") options.users = static_cast<size_t>(value);
    else if (flag == "--events") options.events = static_cast<int>(value);
    else if (flag == "--interval") options.interval_ms = static_cast<int>(value);
    else if (flag == "--timeout") options.timeout_s = static_cast<int>(value);
    else Die(fmt::format("unknown flag {}", flag));
  }
  // At least one general stream is required, as the deliveries are measured on those. Zero events
  // is allowed and measures only the opening and the idle server.
  if (options.port <= 0 || options.pid <= 0 || options.events < 0 || options.general == 0) Die("bad arguments");
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  Load load(ParseArgs(argc, argv));
  load.Run();
  return 0;
}

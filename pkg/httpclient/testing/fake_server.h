// A small HTTP/1.1 server on 127.0.0.1 for tests and benchmarks that stand in
// for outside services. It keeps connections alive, counts the TCP
// connections it accepted, records requests, and answers per path either
// with a handler or with a script of replies. Handlers can stream chunked
// answers with pauses and cut a connection in the middle of an answer.
//
//   FakeServer server;
//   server.Script("/v1/chat/completions", {{.status = 503}, {.status = 200, .body = R"({"id":"x"})"}});
//   client.Do({.method = "POST", .url = server.url() + "/v1/chat/completions"});
//
// One thread per connection: fine for tests, not a production server.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace korvane::httpclient::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // as received, query included
  std::string path;    // target without the query
  std::string query;   // text after "?"
  HeaderList headers;
  std::string body;
  size_t connection = 0;  // which accepted connection (from 1) carried it

  // First value of the header, "" when absent (name case ignored).
  std::string Header(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string body{};
  HeaderList headers{};  // Content-Type defaults to application/json
  std::chrono::milliseconds delay{0};  // wait before answering
};

class FakeServer;

// Writes the answer to one request. Either Send once, or Start, any number
// of Write and Pause calls, then End (or Cut). A handler that writes nothing
// gets a 500 answer.
class Responder {
 public:
  void Send(const Reply& reply);
  void Send(int status, std::string body) { Send(Reply{.status = status, .body = std::move(body)}); }

  // Sends the status and headers of a chunked answer.
  bool Start(int status, const HeaderList& headers = {});
  // Sends one chunk at once; false when the client has gone.
  bool Write(std::string_view data);
  // Sends the last chunk.
  void End();
  // Closes the connection without finishing the answer.
  void Cut();
  // Waits; returns false early when the server is stopping.
  bool Pause(std::chrono::milliseconds duration);

  bool answered() const { return answered_; }
  bool cut() const { return cut_; }

 private:
  friend class FakeServer;
  Responder(FakeServer& server, int fd) : server_(server), fd_(fd) {}
  bool WriteAll(std::string_view data);

  FakeServer& server_;
  int fd_;
  bool answered_ = false;
  bool streaming_ = false;
  bool cut_ = false;
  bool broken_ = false;
};

using Handler = std::function<void(const RecordedRequest&, Responder&)>;

class FakeServer {
 public:
  FakeServer();
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string url() const;
  int port() const { return port_; }

  // Answers requests for exactly this path (query ignored) with the handler.
  void Handle(const std::string& path, Handler handler);
  // Answers successive requests for the path with the replies in order; the
  // last reply repeats.
  void Script(const std::string& path, std::vector<Reply> replies);
  // Answers paths that have neither handler nor script (default: 404).
  void SetFallback(Handler handler);

  size_t connections() const { return connections_.load(); }
  size_t request_count() const;
  size_t request_count(std::string_view path) const;
  std::vector<RecordedRequest> requests() const;
  // Keeping every request costs memory in long benchmarks.
  void set_recording(bool on) { recording_ = on; }

  // Closes the listener and every connection, and waits for the threads.
  void Stop();

 private:
  friend class Responder;
  struct Connection {
    int fd;
    std::thread thread;
  };

  void AcceptLoop();
  void Serve(int fd, size_t connection_number);
  void Dispatch(const RecordedRequest& request, Responder& responder);
  bool stopping() const { return stopping_.load(); }
  bool WaitStopping(std::chrono::milliseconds duration);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> recording_{true};
  std::atomic<size_t> connections_{0};
  std::thread accept_thread_;

  mutable std::mutex mu_;
  std::condition_variable stop_cv_;
  std::map<std::string, Handler> handlers_;
  struct ScriptState {
    std::vector<Reply> replies;
    size_t next = 0;
  };
  std::map<std::string, ScriptState> scripts_;
  Handler fallback_;
  std::vector<RecordedRequest> requests_;
  size_t total_requests_ = 0;
  std::map<std::string, size_t, std::less<>> per_path_;
  std::vector<Connection> conns_;
};

}  // namespace korvane::httpclient::testing

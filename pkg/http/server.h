// Server: the HTTP/1.1 server that runs handlers.
//
// Connections are served by a few I/O threads; handlers are ordinary blocking
// code and run on a separate pool, so a slow handler never stalls other
// connections. Responses are buffered unless a handler turns its response
// into a long-lived stream (ResponseWriter::StartStream).
//
//   http::Server server(options, handler);
//   if (Error err = server.Listen()) ...;
//   server.Start();
//   ...
//   auto [ctx, cancel] = WithTimeout(Context::Background(), 30s);
//   Error err = server.Shutdown(ctx);
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/http/http.h"
#include "pkg/logging/logger.h"

namespace korvane::http {

struct ServerOptions {
  std::string host = "0.0.0.0";
  int port = 0;  // 0: an ephemeral port, see Server::Port

  // Reading one whole request (headers and body); 0: no limit.
  std::chrono::nanoseconds read_timeout{0};
  // Writing one buffered response; 0: no limit. Streams are never cut by it.
  std::chrono::nanoseconds write_timeout{0};
  // Waiting for the next request on a kept-alive connection; 0: read_timeout.
  std::chrono::nanoseconds idle_timeout{0};

  size_t io_threads = 0;       // 0: one per core
  size_t handler_threads = 0;  // 0: max(8, 4 * cores)
  // Handler threads run at the I/O threads' priority: they hand every answer
  // to an I/O thread under that thread's lock, so a handler thread that ran
  // behind CPU-heavy work would hold the I/O thread up whenever it was
  // preempted with the lock. CPU-heavy work that must step back does so on
  // threads of its own that take no lock of the server's (see
  // pkg/task/thread_priority.h).

  // Largest request line plus header fields; larger requests get 431.
  size_t max_header_bytes = 1 << 20;
  // Largest request body, decided per request once its method, path and
  // headers are known (the body is still empty). Larger bodies get 413 before
  // they are buffered. Null: 1 MiB for every request.
  std::function<size_t(const Request&)> body_limit;
  // Decides from the head alone (method, target, headers; the body is still
  // unread) whether the body is read at all. False: the handler runs at once
  // with an empty body (while "Content-Length" still names the size the
  // client meant to send), and the connection closes after the answer, so a
  // request that will be refused (an upload without a valid signature) never
  // costs its body. Null: bodies are read.
  std::function<bool(const Request&)> read_body{};
  // True: the handler runs directly on the I/O thread. Only for cheap,
  // never-blocking routes (health checks).
  std::function<bool(const Request&)> run_inline;
  // Answers requests that the server refuses itself once their request line
  // and header are read (a body over the limit, a missing Host, an unknown
  // transfer coding), so that these answers get what the outer layers give
  // every answer: identifiers, CORS headers, a request log line. It must
  // answer with `status`; `text` is a plain-text body that says why. The
  // request's body is never read. Runs on the I/O thread, so it must be cheap
  // and never block; the connection closes afterwards. Null: the server
  // answers with `text` alone.
  std::function<void(ResponseWriter&, Request&, int status, std::string_view text)> refusal_handler;

  // Requests carry a context derived from this one; it is cancelled when the
  // server force-closes its connections.
  Context base_context;
  // For the server's own failures (a handler exception, a failing listener).
  logging::Logger logger;
  // Called once, from an I/O thread, when the listener fails for good while
  // serving (not when it is closed by Shutdown).
  std::function<void(const Error&)> on_listener_error;
};

class Server {
 public:
  Server(ServerOptions options, Handler handler);
  // Stops serving, closes every connection and joins all threads.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens. A taken port gives an error that says so.
  Error Listen();
  // The bound port (after Listen), the configured one before.
  int Port() const;
  // Starts accepting and serving on background threads. Call after Listen.
  void Start();
  // Graceful shutdown: stops accepting, closes idle connections and streams
  // opened with close_on_shutdown, and waits for active requests and the
  // other open streams to end. If `ctx` is done first, closes
  // everything left and returns an error wrapping ctx's error
  // (errors::DeadlineExceeded when its deadline passed).
  Error Shutdown(const Context& ctx);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::http

// The HTTP vocabulary every handler speaks: headers, requests, response
// writers, handlers, middleware and long-lived response streams.
//
// This header is deliberately light (no Boost): handlers, middleware and
// routers include it; only the server implementation sees Beast and Asio.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/http/headers.h"

namespace korvane::http {

// HTTP status codes used across the code base.
namespace status {
inline constexpr int kOK = 200;
inline constexpr int kCreated = 201;
inline constexpr int kAccepted = 202;
inline constexpr int kNoContent = 204;
inline constexpr int kFound = 302;
inline constexpr int kBadRequest = 400;
inline constexpr int kUnauthorized = 401;
inline constexpr int kForbidden = 403;
inline constexpr int kNotFound = 404;
inline constexpr int kMethodNotAllowed = 405;
inline constexpr int kConflict = 409;
inline constexpr int kPayloadTooLarge = 413;
inline constexpr int kUnprocessableEntity = 422;
inline constexpr int kTooManyRequests = 429;
inline constexpr int kHeaderFieldsTooLarge = 431;
inline constexpr int kInternalServerError = 500;
inline constexpr int kNotImplemented = 501;
inline constexpr int kServiceUnavailable = 503;
}  // namespace status

// The reason phrase of a status code ("Not Found"), "" when unknown.
std::string_view StatusText(int status);

// One incoming request. The body has been read completely (within the body
// limit of the server) before a handler sees the request.
struct Request {
  std::string method;     // "GET", "POST", ...
  std::string target;     // request-target as received: "/a/b?x=1"
  std::string path;       // percent-decoded path of the target
  std::string raw_query;  // the text after "?", undecoded
  int version = 11;       // 10 for HTTP/1.0, 11 for HTTP/1.1
  Headers headers;
  std::string body;
  std::string remote_addr;  // "ip:port", "[v6]:port" for IPv6
  Context ctx;

  // Path parameters filled by the router ({name} segments, "*" for the tail).
  std::vector<std::pair<std::string, std::string>> params;
  // The part of the path still to be routed; sub-routers mounted under a
  // prefix match against it. Empty means `path`.
  std::string route_path;
  // The pattern of the route that answered, mount prefixes included
  // ("/api/korvane/media/{id}"), set by the router; empty when none did.
  // Points into the router, which outlives its requests.
  std::string_view route_pattern;

  std::string_view Header(std::string_view name) const { return headers.Get(name); }
  // The value of path parameter `name`, "" when absent.
  std::string_view PathValue(std::string_view name) const;
  // The first value of query parameter `key`, percent-decoded; nullopt when absent.
  std::optional<std::string> QueryValue(std::string_view key) const;
};

// Options of a long-lived response stream (server-sent events and the like).
struct StreamOptions {
  // When non-zero, `keepalive_payload` is written after each period in which
  // nothing else was written.
  std::chrono::milliseconds keepalive{0};
  std::string keepalive_payload;
  // Most chunks waiting to be written. A client that falls this far behind is
  // disconnected (the stream closes) instead of making senders wait.
  size_t max_queued = 256;
  // A graceful server shutdown closes the stream (after the chunks already
  // queued) instead of waiting for its owner to close it: for streams whose
  // clients reconnect on their own, like event streams.
  bool close_on_shutdown = false;
};

// A response that stays open after its handler has returned. The connection
// (not a thread) owns it: it writes queued chunks in order, sends keep-alives
// from a timer and ends on Close, on disconnect, on overflow or at shutdown.
// Every member is safe to call from any thread.
class Stream {
 public:
  virtual ~Stream() = default;
  // Queues a chunk; it is shared, never copied per stream. When nothing is
  // pending and the socket takes the chunk at once, it is written right here
  // with one non-blocking send instead. Returns false when the stream is
  // closed or the queue overflowed (which closes the stream).
  virtual bool Send(std::shared_ptr<const std::string> chunk) = 0;
  bool Send(std::string chunk) { return Send(std::make_shared<const std::string>(std::move(chunk))); }
  // Ends the stream once queued chunks are written.
  virtual void Close() = 0;
  virtual bool Closed() const = 0;
  // Runs once when the stream has ended for any reason; immediately when it
  // already has. Must not block.
  virtual void OnClose(std::function<void()> callback) = 0;
  // Body bytes the stream has taken so far: the chunks Send accepted and
  // the keep-alives written (transfer framing not counted).
  virtual uint64_t BytesWritten() const = 0;
};

// Error returned by StartStream when the writer cannot become a stream.
extern const Error ErrStreamNotSupported;

// The answer to one request. Writes are buffered and sent when the handler
// returns, unless the handler turns the response into a stream.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Headers& Header() = 0;
  // Sets the status; only the first call counts. Writing the body without a
  // status sets 200.
  virtual void WriteHeader(int status) = 0;
  virtual void Write(std::string_view data) = 0;
  // Writes bytes the caller shares instead of copying them: a large answer
  // already held in memory goes out without a copy or a fresh buffer. The
  // bytes must not change while the writer holds them.
  virtual void WriteShared(std::shared_ptr<const std::string> data) { Write(*data); }
  // Pushes what is written so far to the client where the writer can; a
  // no-op for buffered answers.
  virtual void Flush() {}
  // Sends the status and headers set so far and turns the response into a
  // long-lived stream that outlives the handler call.
  virtual Result<std::shared_ptr<Stream>> StartStream(const StreamOptions& options) {
    (void)options;
    return Fail(ErrStreamNotSupported);
  }
  // The status set so far (0 when none).
  virtual int Status() const = 0;
};

using Handler = std::function<void(ResponseWriter&, Request&)>;
using Middleware = std::function<Handler(Handler)>;

// Applies middleware so that the first one listed is the outermost.
Handler Chain(const std::vector<Middleware>& middleware, Handler handler);

// Percent-decodes a URL path ("+" stays "+"); nullopt on a malformed escape.
std::optional<std::string> UnescapePath(std::string_view path);
// Percent-decodes a query component ("+" becomes a blank); nullopt when malformed.
std::optional<std::string> UnescapeQuery(std::string_view text);

}  // namespace korvane::http

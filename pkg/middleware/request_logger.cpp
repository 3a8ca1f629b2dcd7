/*
 * Times each request and writes one completion line whose level follows the status. The wrapped
 * handler gets a recording writer in place of the real one, and a logger carrying the request's
 * fields travels in the context. An ordinary answer is logged as soon as the handler returns, a
 * stream only when it closes. An exception that escapes the handler skips the completion line, so
 * Recoverer has to run inside this wrapper.
 */
#include "pkg/middleware/request_logger.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "pkg/httpcontext/httpcontext.h"
#include "pkg/middleware/response_writer.h"

namespace korvane::middleware {
namespace {

// 503 gives Error, 404 gives Warn, and whatever is below 400 gives Info.
logging::Level LevelForStatus(int status) {
  if (status >= 500) return logging::Level::Error;
  if (status >= 400) return logging::Level::Warn;
  return logging::Level::Info;
}

void LogCompleted(const logging::Logger& logger, std::chrono::steady_clock::time_point start, int status,
                  uint64_t bytes) {
  // The cast truncates, so 1.9 ms is logged as 1.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  logger.Log(LevelForStatus(status), "request completed",
             {{"status", status}, {"duration_ms", elapsed.count()}, {"bytes", bytes}});
}

}  // namespace

http::Middleware RequestLogger(logging::Logger logger) {
  return [logger = std::move(logger)](http::Handler next) -> http::Handler {
    return [logger, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      const auto start = std::chrono::steady_clock::now();
      ResponseWriter recorder(w);

      // The identifiers are there only if RequestID and Tracing ran further out; otherwise the
      // fields are logged empty.
      const std::string request_id = httpcontext::GetRequestID(r.ctx).value_or(std::string());
      const std::string trace_id = httpcontext::GetTraceID(r.ctx).value_or(std::string());
      const logging::Logger request_logger = logger.With({{"request_id", request_id},
                                                          {"trace_id", trace_id},
                                                          {"method", r.method},
                                                          {"path", r.path},
                                                          {"remote_addr", r.remote_addr}});
      r.ctx = logging::NewContext(r.ctx, request_logger);
      request_logger.Debug("request started", {{"user_agent", r.Header("User-Agent")}});

      next(recorder, r);

      // Copied out now because recorder is a local and is gone when a stream closes later.
      const int status = recorder.recorded_status();
      if (const std::shared_ptr<http::Stream>& stream = recorder.stream()) {
        // A stream's request ends when the stream does. The callback runs
        // inside the stream's own close, so a weak reference suffices (and
        // keeps the stream from owning itself).
        stream->OnClose([request_logger, start, status, weak = std::weak_ptr<http::Stream>(stream)] {
          const std::shared_ptr<http::Stream> ended = weak.lock();
          // If the stream can no longer be locked, the line is still written, with 0 bytes.
          LogCompleted(request_logger, start, status, ended ? ended->BytesWritten() : 0);
        });
        // Returning here keeps a streamed request from being logged a second time below.
        return;
      }
      LogCompleted(request_logger, start, status, recorder.bytes_written());
    };
  };
}

}  // namespace korvane::middleware

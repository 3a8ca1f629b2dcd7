#include "pkg/middleware/request_logger.h"

#include <chrono>
#include <string>
#include <utility>

#include "pkg/httpcontext/httpcontext.h"
#include "pkg/middleware/response_writer.h"

namespace korvane::middleware {
namespace {

logging::Level LevelForStatus(int status) {
  if (status >= 500) return logging::Level::Error;
  if (status >= 400) return logging::Level::Warn;
  return logging::Level::Info;
}

}  // namespace

http::Middleware RequestLogger(logging::Logger logger) {
  return [logger = std::move(logger)](http::Handler next) -> http::Handler {
    return [logger, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      const auto start = std::chrono::steady_clock::now();
      ResponseWriter recorder(w);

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

      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      const int status = recorder.recorded_status();
      request_logger.Log(LevelForStatus(status), "request completed",
                         {{"status", status}, {"duration_ms", elapsed.count()}, {"bytes", recorder.bytes_written()}});
    };
  };
}

}  // namespace korvane::middleware

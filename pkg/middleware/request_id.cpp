#include "pkg/middleware/request_id.h"

#include <optional>
#include <string>
#include <utility>

#include "pkg/httpcontext/httpcontext.h"
#include "pkg/logging/logger.h"
#include "pkg/middleware/fast_uuid.h"

namespace korvane::middleware {
namespace {

// True for 1 to kMaxRequestIDLength characters, each a letter, a digit or
// one of `extra`.
bool IsBoundedIdentifier(std::string_view id, std::string_view extra) {
  if (id.empty() || id.size() > kMaxRequestIDLength) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    extra.find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// The trace part of "X-Cloud-Trace-Context", "" when the header is absent.
std::string_view CloudTraceID(const http::Request& r) {
  const std::string_view cloud = r.Header(kCloudTraceHeader);
  if (cloud.empty()) return {};
  // The trace part ends at the span separator "/" or, without a span, at the
  // options ";". A separator in first place does not end an empty trace.
  if (size_t slash = cloud.find('/'); slash != std::string_view::npos && slash > 0) return cloud.substr(0, slash);
  if (size_t semicolon = cloud.find(';'); semicolon != std::string_view::npos && semicolon > 0) {
    return cloud.substr(0, semicolon);
  }
  return cloud;
}

// The acceptable trace identifier the request headers carry, "" when none.
std::string_view TraceIDFromHeaders(const http::Request& r) {
  if (std::string_view trace = r.Header(kTraceIDHeader); IsAcceptableTraceID(trace)) return trace;
  if (std::string_view trace = CloudTraceID(r); IsAcceptableTraceID(trace)) return trace;
  return {};
}

}  // namespace

bool IsAcceptableRequestID(std::string_view id) { return IsBoundedIdentifier(id, "._:-"); }

bool IsAcceptableTraceID(std::string_view id) { return IsBoundedIdentifier(id, "._:-/;="); }

http::Middleware RequestID() {
  return [](http::Handler next) -> http::Handler {
    return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      if (std::optional<std::string> existing = httpcontext::GetRequestID(r.ctx); existing && !existing->empty()) {
        w.Header().Set(kRequestIDHeader, *existing);
        next(w, r);
        return;
      }
      const std::string_view given = r.Header(kRequestIDHeader);
      std::string id = IsAcceptableRequestID(given) ? std::string(given) : NewFastUUID();
      w.Header().Set(kRequestIDHeader, id);
      Context ctx = httpcontext::SetRequestID(r.ctx, id);
      r.ctx = logging::WithRequestID(ctx, std::move(id));
      next(w, r);
    };
  };
}

http::Middleware Tracing() {
  return [](http::Handler next) -> http::Handler {
    return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      std::string id(TraceIDFromHeaders(r));
      if (id.empty()) id = NewFastUUID();
      w.Header().Set(kTraceIDHeader, id);
      Context ctx = httpcontext::SetTraceID(r.ctx, id);
      r.ctx = logging::WithTraceID(ctx, std::move(id));
      next(w, r);
    };
  };
}

}  // namespace korvane::middleware

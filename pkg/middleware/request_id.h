// RequestID and Tracing: give every request a request identifier and a trace
// identifier, echo them in the "X-Request-ID" and "X-Trace-ID" response
// headers, and store them in the request context both for the response
// envelope (httpcontext) and for log lines (logging).
#pragma once

#include "pkg/http/http.h"

namespace korvane::middleware {

inline constexpr std::string_view kRequestIDHeader = "X-Request-ID";
inline constexpr std::string_view kTraceIDHeader = "X-Trace-ID";
inline constexpr std::string_view kCloudTraceHeader = "X-Cloud-Trace-Context";

// Keeps an identifier already in the context; otherwise takes the
// "X-Request-ID" request header as it comes, or makes a new UUID.
http::Middleware RequestID();

// Takes "X-Trace-ID", else the trace part of "X-Cloud-Trace-Context"
// ("TRACE_ID/SPAN_ID;o=1"), else makes a new UUID.
http::Middleware Tracing();

}  // namespace korvane::middleware

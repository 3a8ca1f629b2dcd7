// RequestID and Tracing: give every request a request identifier and a trace
// identifier, echo them in the "X-Request-ID" and "X-Trace-ID" response
// headers, and store them in the request context both for the response
// envelope (httpcontext) and for log lines (logging).
#pragma once

#include <cstddef>
#include <string_view>

#include "pkg/http/http.h"

namespace korvane::middleware {

inline constexpr std::string_view kRequestIDHeader = "X-Request-ID";
inline constexpr std::string_view kTraceIDHeader = "X-Trace-ID";
inline constexpr std::string_view kCloudTraceHeader = "X-Cloud-Trace-Context";

// The longest client-chosen request or trace identifier that is kept.
inline constexpr size_t kMaxRequestIDLength = 128;

// True for 1 to kMaxRequestIDLength characters of [A-Za-z0-9._:-]: a
// request or trace identifier a client may choose, which then appears in
// headers, bodies and every log line of its request.
bool IsAcceptableRequestID(std::string_view id);

// Keeps an identifier already in the context; otherwise takes the
// "X-Request-ID" request header when IsAcceptableRequestID, else makes a
// new UUID.
http::Middleware RequestID();

// True for 1 to kMaxRequestIDLength characters of [A-Za-z0-9._:/;=-]: the
// request identifier's characters and the separators of the cloud trace
// header, whose trace part may be taken whole ("/1;o=1").
bool IsAcceptableTraceID(std::string_view id);

// Takes "X-Trace-ID", else the trace part of "X-Cloud-Trace-Context"
// ("TRACE_ID/SPAN_ID;o=1"), each only when IsAcceptableTraceID, else makes a
// new UUID.
http::Middleware Tracing();

}  // namespace korvane::middleware

// The response envelope: every JSON answer is {"data": ...} or
// {"error": {"code", "message", "details"}}, always followed by a "meta" block
// with the request identifier, the trace identifier and a timestamp.
//
// These records are views used while one answer is encoded; the writers in
// writer.h build them from a request and write the encoded text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "pkg/http/http.h"

namespace korvane::httpresponse {

struct Meta {
  std::string request_id;  // "request_id", left out when empty
  std::string trace_id;    // "trace_id", left out when empty
  std::string timestamp;   // "timestamp", always present
};

struct Error {
  std::string_view code;     // "code"
  std::string_view message;  // "message"
  // "details", left out when null or JSON null.
  const nlohmann::ordered_json* details = nullptr;
};

struct Response {
  // "data", left out when null or JSON null.
  const nlohmann::ordered_json* data = nullptr;
  // "error", left out when absent.
  std::optional<Error> error;
  Meta meta;
};

// The meta block of an answer to r: its request and trace identifiers (from
// r's context, empty when unset) and the current time.
Meta MetaFor(const http::Request& r);

// The current UTC time in RFC 3339 at whole seconds: "2025-01-31T09:30:00Z".
std::string Timestamp();

// Appends the envelope as compact JSON (keys in the order data, error, meta;
// within meta request_id, trace_id, timestamp), without a line break. Strings
// are HTML-safe ("<" is written \u003c, and so on) and invalid UTF-8 is
// replaced by U+FFFD.
void AppendJSON(std::string& out, const Response& response);

}  // namespace korvane::httpresponse

/*
 * Builds the JSON envelope text of an answer and the meta block inside it. MetaFor gathers the
 * identifiers from the request context and the time; AppendJSON then adds the text to a caller's
 * string, leaving quoting and escaping to json_text.
 */
#include "pkg/httpresponse/envelope.h"

#include <chrono>
#include <ctime>

#include <nlohmann/json.hpp>

#include "pkg/httpcontext/httpcontext.h"
#include "pkg/httpresponse/json_text.h"

namespace korvane::httpresponse {
namespace {

bool Present(const nlohmann::ordered_json* value) { return value != nullptr && !value->is_null(); }

}  // namespace

std::string Timestamp() {
  // Formatting is cached per thread for the current second.
  thread_local std::time_t cached_second = -1;
  // The text takes 20 characters and a terminator, so it fits. It is per thread like the second it
  // belongs to, so no lock is needed.
  thread_local char cached_text[32] = {};
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  if (now != cached_second) {
    std::tm utc{};
    gmtime_r(&now, &utc);
    if (std::strftime(cached_text, sizeof(cached_text), "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) cached_text[0] = '\0';
    cached_second = now;
  }
  return cached_text;
}

Meta MetaFor(const http::Request& r) {
  Meta meta;
  // An unset identifier stays an empty string, which AppendJSON takes as the sign to leave the key
  // out.
  if (auto id = httpcontext::GetRequestID(r.ctx)) meta.request_id = std::move(*id);
  if (auto id = httpcontext::GetTraceID(r.ctx)) meta.trace_id = std::move(*id);
  meta.timestamp = Timestamp();
  return meta;
}

void AppendJSON(std::string& out, const Response& response) {
  out += '{';
  if (Present(response.data)) {
    out += "\"data\":";
    json_text::AppendValue(out, *response.data);
    // The trailing comma is valid because "meta" always follows; the error block relies on the
    // same.
    out += ',';
  }
  if (response.error) {
    out += "\"error\":{\"code\":";
    json_text::AppendQuoted(out, response.error->code);
    out += ",\"message\":";
    json_text::AppendQuoted(out, response.error->message);
    if (Present(response.error->details)) {
      out += ",\"details\":";
      json_text::AppendValue(out, *response.error->details);
    }
    out += "},";
  }
  out += "\"meta\":{";
  if (!response.meta.request_id.empty()) {
    out += "\"request_id\":";
    json_text::AppendQuoted(out, response.meta.request_id);
    out += ',';
  }
  if (!response.meta.trace_id.empty()) {
    out += "\"trace_id\":";
    json_text::AppendQuoted(out, response.meta.trace_id);
    out += ',';
  }
  // Written last and unconditionally, so the commas after the optional identifiers always have a
  // successor.
  out += "\"timestamp\":";
  json_text::AppendQuoted(out, response.meta.timestamp);
  out += "}}";
}

}  // namespace korvane::httpresponse

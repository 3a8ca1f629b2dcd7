// Reading and writing the JSON bodies of calls to outside services. Readers
// throw std::exception on a value of the wrong type; every caller catches at
// its edge and turns it into an Error. Include only from .cpp files: it
// brings in nlohmann/json.hpp.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pkg/strings/strings.h"

namespace korvane::httpclient::wire {

using json = nlohmann::json;

inline void RequireObject(const json& value, const char* what) {
  if (!value.is_object()) throw std::runtime_error(std::string("expected a JSON object for ") + what);
}

inline void RequireArray(const json& value, const char* what) {
  if (!value.is_array()) throw std::runtime_error(std::string("expected a JSON array for ") + what);
}

// Reads obj[key] into out when present and not null; a value of another
// type throws.
template <class T>
void Field(const json& obj, const char* key, T& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return;
  out = it->template get<T>();
}

// Serialises with invalid UTF-8 replaced rather than refused.
inline std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The first `limit` bytes of text, with "..." when it was longer.
inline std::string Cut(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  return std::string(text.substr(0, limit)) + "...";
}

// Percent-encodes everything but unreserved characters, so that a model
// name stays one path segment.
inline std::string EscapeSegment(std::string_view segment) { return strings::PercentEncode(segment); }

}  // namespace korvane::httpclient::wire

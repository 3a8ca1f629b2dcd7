/*
 * Writes enveloped answers to a response writer. The public functions differ in status and in
 * whether they fill data or error; those with a body end in one shared Write, while NoContent
 * sends just a status.
 */
#include "pkg/httpresponse/writer.h"

#include <nlohmann/json.hpp>

#include "pkg/httperror/http_error.h"
#include "pkg/httpresponse/envelope.h"

namespace korvane::httpresponse {
namespace {

// Sets the headers and status, then writes the encoded envelope. The status
// goes out first: a failure to encode leaves the body empty.
void Write(http::ResponseWriter& w, int status, const Response& response) {
  // Headers have to be set before WriteHeader, which sends them off with the status.
  w.Header().Set("Content-Type", "application/json; charset=utf-8");
  w.WriteHeader(status);

  // Answers are encoded into a per-thread buffer whose capacity is reused.
  thread_local std::string buffer;
  buffer.clear();
  try {
    AppendJSON(buffer, response);
  } catch (const std::exception&) {
    // The status is already out, so there is no switching to an error answer. Partial text left in
    // the buffer is dropped by the clear() of the next call.
    return;
  }
  buffer += '\n';
  w.Write(buffer);
  // Capacity above 1 MiB is given back, so one huge answer does not hold its memory for the life
  // of the thread.
  constexpr size_t kKeepCapacity = 1 << 20;
  if (buffer.capacity() > kKeepCapacity) std::string().swap(buffer);
}

}  // namespace

void JSON(http::ResponseWriter& w, const http::Request& r, int status, const nlohmann::ordered_json& data) {
  // Response only points at data, which works because Write finishes encoding before this call
  // returns.
  Write(w, status, Response{.data = &data, .error = std::nullopt, .meta = MetaFor(r)});
}

void OK(http::ResponseWriter& w, const http::Request& r, const nlohmann::ordered_json& data) {
  JSON(w, r, http::status::kOK, data);
}

void Created(http::ResponseWriter& w, const http::Request& r, const nlohmann::ordered_json& data) {
  JSON(w, r, http::status::kCreated, data);
}

void Accepted(http::ResponseWriter& w, const http::Request& r, const nlohmann::ordered_json& data) {
  JSON(w, r, http::status::kAccepted, data);
}

void NoContent(http::ResponseWriter& w, const http::Request&) { w.WriteHeader(http::status::kNoContent); }

void WriteError(http::ResponseWriter& w, const http::Request& r, int status, std::string_view code,
                std::string_view message) {
  Write(w, status, Response{.data = nullptr, .error = Error{.code = code, .message = message}, .meta = MetaFor(r)});
}

void WriteError(http::ResponseWriter& w, const http::Request& r, int status, std::string_view code,
                std::string_view message, const nlohmann::ordered_json& details) {
  // code, message and details are borrowed from the caller for the length of this call; a JSON
  // null in details drops the key.
  Write(w, status,
        Response{.data = nullptr,
                 .error = Error{.code = code, .message = message, .details = &details},
                 .meta = MetaFor(r)});
}

void Unauthorized(http::ResponseWriter& w, const http::Request& r, std::string_view message) {
  WriteError(w, r, http::status::kUnauthorized, httperror::code::kUnauthorized, message);
}

}  // namespace korvane::httpresponse

// Serialising the status line and header block of a response.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/http/http.h"

namespace korvane::http::internal {

// How the body of a response is delimited.
struct Framing {
  std::optional<uint64_t> content_length;  // "Content-Length: n"
  bool chunked = false;                    // "Transfer-Encoding: chunked"
};

struct ResponseHead {
  int version = 11;  // of the request: 10 answers "HTTP/1.0"
  int status = 200;
  const Headers* headers = nullptr;  // the handler's fields, may be null
  Framing framing;
  bool close = false;  // the connection closes after this response
};

// Appends the status line, the handler's fields and the fields the server
// owns (Date, framing, Connection) plus the blank line to `out`. The
// handler's framing and Connection fields are replaced; fields with an invalid
// name are dropped and line breaks inside values become blanks, so a handler
// can never split a response.
void AppendResponseHead(const ResponseHead& head, std::string& out);

// The current time as an HTTP date ("Mon, 02 Jan 2006 15:04:05 GMT"), formatted
// at most once per second per thread. Valid until the thread's next call.
std::string_view HttpDate();

// False for statuses that never carry a body (1xx, 204, 304).
bool StatusHasBody(int status);

// A complete answer the server makes itself ("400 Bad Request", ...), plain
// text, announcing that the connection closes.
void AppendSimpleResponse(int version, int status, std::string_view detail, std::string& out);

}  // namespace korvane::http::internal

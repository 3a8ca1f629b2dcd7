// Recoverer: turns an exception that escapes the handler chain into a 500
// answer instead of a dropped connection. It logs error "panic recovered" with
// request_id, method, path, remote_addr, panic (the exception's what(), or
// "unknown panic" for anything not derived from std::exception) and
// stack_trace, then answers 500 "Internal Server Error\n" as plain text. When
// the answer had already started, the text is appended to it.
#pragma once

#include <string>

#include "pkg/http/http.h"
#include "pkg/logging/logger.h"

namespace korvane::middleware {

http::Middleware Recoverer(logging::Logger logger);

// The calling thread's stack, one frame per line, symbol names demangled
// where known.
std::string StackTrace();

}  // namespace korvane::middleware

/*
 * Answers with a short text: both header fields first, then the status, then the body in two
 * writes.
 */
#include "pkg/http/plain_text.h"

namespace korvane::http {

void WritePlainText(ResponseWriter& w, int status, std::string_view message) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  w.Write(message);
  w.Write("\n");
}

}  // namespace korvane::http

// Splits a body that arrives in pieces into lines, as event streams are read:
// each complete line (without its "\n" or "\r\n") is handed on as soon as it
// is known; a line longer than the limit is an error.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"

namespace korvane::httpclient {

class LineReader {
 public:
  // Receives one line; a non-empty Error stops the reading.
  using LineFunc = std::function<Error(std::string_view line)>;

  explicit LineReader(size_t max_line_bytes) : max_line_bytes_(max_line_bytes) {}

  // Feeds the next piece of the body.
  Error Feed(std::string_view data, const LineFunc& on_line);
  // Hands on a last line that had no line break.
  Error Finish(const LineFunc& on_line);

 private:
  size_t max_line_bytes_;
  std::string pending_;
};

// "token too long": the error of a line over the limit.
extern const Error ErrLineTooLong;

}  // namespace korvane::httpclient

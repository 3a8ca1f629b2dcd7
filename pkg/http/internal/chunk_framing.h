// HTTP/1.1 chunked framing of response stream chunks: "<size in hex>\r\n",
// the chunk's bytes, "\r\n"; "0\r\n\r\n" ends the body.
#pragma once

#include <cstddef>
#include <string_view>

#include <fmt/format.h>

namespace korvane::http::internal {

inline constexpr std::string_view kChunkEnd = "\r\n";
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";
// Room for the size line of any chunk: 16 hexadecimal digits and CRLF.
inline constexpr size_t kSizeLineCapacity = 24;

// Writes the size line of a chunk of `size` bytes at `line` (at least
// kSizeLineCapacity bytes); returns its length.
inline size_t WriteSizeLine(size_t size, char* line) {
  return fmt::format_to_n(line, kSizeLineCapacity, "{:x}\r\n", size).size;
}

}  // namespace korvane::http::internal

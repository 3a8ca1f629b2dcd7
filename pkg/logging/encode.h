// Low-level text encoders shared by the JSON and text record formats: string
// escaping, duration and timestamp text. They append to a caller's buffer so a
// record is built in one pass without temporary strings.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::logging::encode {

// Appends s as a JSON string literal (with the quotes). Control characters,
// quotes, backslashes and U+2028/U+2029 are escaped; invalid UTF-8 becomes
// U+FFFD.
void AppendJSONString(std::string& out, std::string_view s);

// True when a text-form key or value must be quoted: it is empty, or holds a
// blank, "=", a quote, a control character or invalid UTF-8.
bool NeedsQuoting(std::string_view s);

// Appends s to a text-form record, quoted and escaped only when needed.
void AppendTextString(std::string& out, std::string_view s);

// Appends a duration in the compact form "1h2m3.5s", "250ms", "1.5µs", "0s".
void AppendDuration(std::string& out, int64_t nanoseconds);

// Appends an RFC 3339 UTC timestamp with milliseconds: "2024-05-01T12:00:00.123Z".
void AppendTimestamp(std::string& out, std::chrono::system_clock::time_point t);

// Appends a floating-point number in its shortest exact form. Non-finite values
// are written as "NaN", "+Inf" and "-Inf" (quoted when `json` is true).
void AppendFloat(std::string& out, double v, bool json);

}  // namespace korvane::logging::encode

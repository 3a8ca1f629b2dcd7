// Parsers for the text forms of settings: decimal integers, booleans and
// durations. The configuration layer reads every typed setting through them;
// other packages use them for settings they read themselves.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "pkg/errors/error.h"

namespace korvane::config {

// A decimal integer with an optional sign ("8001", "-5", "+3"). No blanks,
// no other bases; values outside int64_t fail.
Result<int64_t> ParseInt(std::string_view text);

// A boolean: "1", "t", "T", "true", "True", "TRUE" and "0", "f", "F",
// "false", "False", "FALSE". Anything else fails.
Result<bool> ParseBool(std::string_view text);

// A duration: an optional sign, then one or more decimal numbers (fractions
// allowed) each followed by a unit, as in "300ms", "-1.5h" or "2h45m".
// Units: "ns", "us" (also "µs"), "ms", "s", "m", "h". A plain number without
// a unit counts nanoseconds ("30" is 30ns). Values beyond the range of int64
// nanoseconds fail.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace korvane::config

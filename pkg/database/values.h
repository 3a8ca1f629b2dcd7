// Conversions between our values and the text forms PostgreSQL (and
// CockroachDB) exchange for parameters and result columns.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/error.h"

namespace korvane::database {

using Time = std::chrono::system_clock::time_point;

// A TIMESTAMPTZ parameter: RFC 3339 in UTC with microseconds, the column's
// precision ("2025-01-31T09:30:00.250000Z").
std::string TimeParam(Time t);

// A TIMESTAMPTZ column as the server writes it in the ISO date style, with
// any zone offset ("2025-01-31 09:30:00.25+00", "... 10:30:00+01:00") or in
// RFC 3339 form.
Result<Time> ParseTime(std::string_view text);

// A TEXT[] parameter in array literal form: {"a","b \"c\""}; an empty list is {}.
std::string TextArrayParam(const std::vector<std::string>& values);

// A one-dimensional TEXT[] column; NULL elements read as "".
Result<std::vector<std::string>> ParseTextArray(std::string_view text);

}  // namespace korvane::database

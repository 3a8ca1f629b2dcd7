// RFC 3339 text for instants, in UTC: at whole seconds ("2025-01-31T09:30:00Z")
// and with the fraction of a second trimmed of trailing zeros
// ("2025-01-31T09:30:00.25Z"), the two forms JSON answers use.
#pragma once

#include <chrono>
#include <string>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace korvane::timefmt {

inline std::string RFC3339(std::chrono::system_clock::time_point t) {
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", std::chrono::floor<std::chrono::seconds>(t));
}

inline std::string RFC3339Nano(std::chrono::system_clock::time_point t) {
  auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - seconds).count();
  std::string out = fmt::format("{:%Y-%m-%dT%H:%M:%S}", seconds);
  if (nanos != 0) {
    std::string fraction = fmt::format("{:09d}", nanos);
    while (fraction.back() == '0') fraction.pop_back();
    out += '.';
    out += fraction;
  }
  out += 'Z';
  return out;
}

}  // namespace korvane::timefmt

// Reading instants written as RFC 3339 ("2025-01-31T09:30:00.25Z",
// "2025-01-31T10:30:00+01:00") or in PostgreSQL's ISO output style
// ("2025-01-31 09:30:00.25+00"). Without an offset the time is UTC.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane::timefmt {

namespace parse_detail {

// Reads exactly `count` digits, refusing signs and spaces. On failure `out` may hold a partial
// value, so it must not be used then.
inline bool Digits(std::string_view text, size_t pos, size_t count, int& out) {
  if (pos + count > text.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + count; i++) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace parse_detail

// Nanosecond precision; nullopt for anything else, including impossible
// dates such as February 30.
inline std::optional<std::chrono::system_clock::time_point> Parse(std::string_view text) {
  using namespace std::chrono;
  using parse_detail::Digits;
  int year, month, day, hour, minute, second;
  // The length test must come first: it guarantees that the fixed positions up to 18 exist. Second
  // 60 is accepted for leap seconds and rolls over, so 23:59:60 becomes 00:00:00 of the next day.
  if (text.size() < 19 || !Digits(text, 0, 4, year) || text[4] != '-' || !Digits(text, 5, 2, month) ||
      text[7] != '-' || !Digits(text, 8, 2, day) || (text[10] != ' ' && text[10] != 'T' && text[10] != 't') ||
      !Digits(text, 11, 2, hour) || text[13] != ':' || !Digits(text, 14, 2, minute) || text[16] != ':' ||
      !Digits(text, 17, 2, second) || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    pos++;
    // The first decimal is worth 100,000,000 ns, so ".25" gives 200,000,000 + 50,000,000. After
    // nine digits the scale is 0 and further digits add nothing.
    int64_t scale = 100'000'000;
    size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      nanos += (text[pos] - '0') * scale;
      scale /= 10;
      pos++;
    }
    // A dot must be followed by at least one digit.
    if (pos == start) return std::nullopt;
  }
  int offset_seconds = 0;
  if (pos < text.size()) {
    char sign = text[pos];
    if ((sign == 'Z' || sign == 'z') && pos + 1 == text.size()) {
      pos++;
    } else if (sign == '+' || sign == '-') {
      int oh = 0, om = 0, os = 0;
      if (!Digits(text, pos + 1, 2, oh)) return std::nullopt;
      pos += 3;
      // The colon is optional, so "+01", "+0130" and "+01:30" are all read.
      if (pos < text.size() && text[pos] == ':') pos++;
      if (pos < text.size()) {
        if (!Digits(text, pos, 2, om)) return std::nullopt;
        pos += 2;
      }
      if (pos < text.size() && text[pos] == ':') {
        if (!Digits(text, pos + 1, 2, os)) return std::nullopt;
        pos += 3;
      }
      // The sign covers hours, minutes and seconds together: "-01:30" gives -5400.
      offset_seconds = (oh * 3600 + om * 60 + os) * (sign == '-' ? -1 : 1);
    } else {
      return std::nullopt;
    }
  }
  // Refuses whatever follows a complete offset.
  if (pos != text.size()) return std::nullopt;
  year_month_day date{std::chrono::year(year), std::chrono::month(unsigned(month)), std::chrono::day(unsigned(day))};
  if (!date.ok()) return std::nullopt;
  // Local time minus offset gives UTC: 10:30:00 with +01:00 becomes 09:30:00.
  system_clock::time_point t =
      sys_days(date) + hours(hour) + minutes(minute) + seconds(second) - seconds(offset_seconds);
  // Where the system clock is coarser than a nanosecond, the cast drops the excess digits.
  return t + duration_cast<system_clock::duration>(nanoseconds(nanos));
}

}  // namespace korvane::timefmt

#include "pkg/config/value_syntax.h"

#include <array>
#include <charconv>
#include <limits>
#include <string>
#include <utility>

namespace korvane::config {
namespace {

constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;  // |INT64_MIN|

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

Error InvalidDuration(std::string_view original) {
  return errors::Newf("invalid duration \"{}\"", original);
}

// Consumes leading digits of s into value. False on overflow past 2^63.
bool LeadingInt(std::string_view& s, uint64_t& value) {
  size_t i = 0;
  value = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    if (value > kMaxMagnitude / 10) return false;
    value = value * 10 + static_cast<uint64_t>(s[i] - '0');
    if (value > kMaxMagnitude) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Consumes the digits after a decimal point. Digits that no longer fit are
// dropped; `scale` is the power of ten the kept digits are divided by.
void LeadingFraction(std::string_view& s, uint64_t& value, double& scale) {
  size_t i = 0;
  bool overflow = false;
  value = 0;
  scale = 1;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    if (overflow) continue;
    if (value > (kMaxMagnitude - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t next = value * 10 + static_cast<uint64_t>(s[i] - '0');
    if (next > kMaxMagnitude) {
      overflow = true;
      continue;
    }
    value = next;
    scale *= 10;
  }
  s.remove_prefix(i);
}

// Nanoseconds per unit; 0 for an unknown unit.
uint64_t UnitNanoseconds(std::string_view unit) {
  static constexpr std::array<std::pair<std::string_view, uint64_t>, 8> kUnits{{
      {"ns", 1},
      {"us", 1'000},
      {"\u00b5s", 1'000},  // micro sign
      {"\u03bcs", 1'000},  // Greek small letter mu
      {"ms", 1'000'000},
      {"s", 1'000'000'000},
      {"m", 60'000'000'000},
      {"h", 3'600'000'000'000},
  }};
  for (const auto& [name, ns] : kUnits) {
    if (name == unit) return ns;
  }
  return 0;
}

// True when the text is made only of signs, digits and points: a number
// without a unit, which counts nanoseconds.
bool IsBareNumber(std::string_view text) {
  return !text.empty() && text.find_first_not_of("+-.0123456789") == std::string_view::npos;
}

Result<std::chrono::nanoseconds> ParseWithUnits(std::string_view original, std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds{0};
  if (s.empty()) return Fail(InvalidDuration(original));

  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return Fail(InvalidDuration(original));

    size_t before = s.size();
    uint64_t whole = 0;
    if (!LeadingInt(s, whole)) return Fail(InvalidDuration(original));
    bool has_whole = s.size() != before;

    uint64_t fraction = 0;
    double scale = 1;
    bool has_fraction = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t after_point = s.size();
      LeadingFraction(s, fraction, scale);
      has_fraction = s.size() != after_point;
    }
    if (!has_whole && !has_fraction) return Fail(InvalidDuration(original));

    size_t unit_len = 0;
    while (unit_len < s.size() && s[unit_len] != '.' && !IsDigit(s[unit_len])) ++unit_len;
    if (unit_len == 0) return Fail(errors::Newf("missing unit in duration \"{}\"", original));
    std::string_view unit_name = s.substr(0, unit_len);
    s.remove_prefix(unit_len);
    uint64_t unit = UnitNanoseconds(unit_name);
    if (unit == 0) {
      return Fail(errors::Newf("unknown unit \"{}\" in duration \"{}\"", unit_name, original));
    }

    if (whole > kMaxMagnitude / unit) return Fail(InvalidDuration(original));
    uint64_t part = whole * unit;
    if (fraction > 0) {
      // A double is exact enough here: the fraction of one hour is below 2^42ns.
      part += static_cast<uint64_t>(static_cast<double>(fraction) * (static_cast<double>(unit) / scale));
      if (part > kMaxMagnitude) return Fail(InvalidDuration(original));
    }
    total += part;
    if (total > kMaxMagnitude) return Fail(InvalidDuration(original));
  }

  if (negative) {
    // -2^63 is representable; compute it without overflowing int64_t.
    return std::chrono::nanoseconds{static_cast<int64_t>(0 - total)};
  }
  if (total > kMaxMagnitude - 1) return Fail(InvalidDuration(original));
  return std::chrono::nanoseconds{static_cast<int64_t>(total)};
}

}  // namespace

Result<int64_t> ParseInt(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  // from_chars takes a leading '-' itself but no '+'; reject "+-1" and "-+1".
  if (digits.empty() || digits[0] == '+' || (text[0] == '+' && digits[0] == '-')) {
    return Fail(errors::Newf("invalid integer \"{}\"", text));
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
  if (ec == std::errc::result_out_of_range) return Fail(errors::Newf("integer out of range \"{}\"", text));
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return Fail(errors::Newf("invalid integer \"{}\"", text));
  }
  return value;
}

Result<bool> ParseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "true" || text == "True" || text == "TRUE") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "false" || text == "False" || text == "FALSE") {
    return false;
  }
  return Fail(errors::Newf("invalid boolean \"{}\"", text));
}

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  if (!IsBareNumber(text)) return ParseWithUnits(text, text);
  std::string with_unit(text);
  with_unit += "ns";
  return ParseWithUnits(text, with_unit);
}

}  // namespace korvane::config

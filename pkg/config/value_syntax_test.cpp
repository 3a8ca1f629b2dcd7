/*
 * Checks the three parsers against tables of input and expected result. In the duration and
 * integer tables an optional holds the expected number and nullopt marks text that must be
 * refused, while the boolean test keeps one list per outcome. Durations are compared as nanosecond
 * counts, and two refusals are also checked for their exact message.
 */
#include "pkg/config/value_syntax.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace korvane::config {
namespace {

using std::chrono::nanoseconds;
// In nanoseconds, the unit of the expected durations below.
constexpr int64_t kSecond = 1'000'000'000;

TEST(ParseDurationTest, Table) {
  struct Case {
    const char* text;
    std::optional<int64_t> ns;  // nullopt: must fail
  };
  // Digits may be missing on one side of the point but not on both, and a fraction of a nanosecond
  // is cut off, so "1.9" gives 1. "2h45m0.5s" is 9900 seconds plus half a second. "3000000h" is
  // about 1.08e19 ns, above the int64_t limit of about 9.22e18, so it must fail.
  const Case cases[] = {
      {"0", 0},
      {"30s", 30 * kSecond},
      {"5m", 300 * kSecond},
      {"120s", 120 * kSecond},
      {"1m30s", 90 * kSecond},
      {"2h45m0.5s", (2 * 3600 + 45 * 60) * kSecond + kSecond / 2},
      {"1.5h", 5400 * kSecond},
      {".5s", kSecond / 2},
      {"1.s", kSecond},
      {"300ms", 300'000'000},
      {"10us", 10'000},
      {"10\u00b5s", 10'000},
      {"10\u03bcs", 10'000},
      {"7ns", 7},
      {"-1.5h", -5400 * kSecond},
      {"+2s", 2 * kSecond},
      {"-0", 0},
      // No unit letter at all: nanoseconds.
      {"30", 30},
      {"-5", -5},
      {"1.9", 1},
      // Largest and smallest values.
      {"9223372036854775807ns", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808ns", std::numeric_limits<int64_t>::min()},
      // Failures.
      {"", std::nullopt},
      {"s", std::nullopt},
      {".s", std::nullopt},
      {"-", std::nullopt},
      {"1x", std::nullopt},
      {"1m30", std::nullopt},  // the last number has no unit
      {"1d", std::nullopt},
      {" 1s", std::nullopt},
      {"1s ", std::nullopt},
      {"abc", std::nullopt},
      {"9223372036854775808ns", std::nullopt},
      {"3000000h", std::nullopt},
  };
  for (const Case& c : cases) {
    Result<nanoseconds> got = ParseDuration(c.text);
    if (c.ns) {
      // ASSERT ends the test here on a failed parse, because the next line reads the value.
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
      EXPECT_EQ(got->count(), *c.ns) << c.text;
    } else {
      EXPECT_FALSE(got.has_value()) << c.text << " parsed as " << got->count();
    }
  }
}

TEST(ParseDurationTest, ErrorsNameTheProblem) {
  EXPECT_EQ(ParseDuration("1m30").error().message(), "missing unit in duration \"1m30\"");
  EXPECT_EQ(ParseDuration("1d").error().message(), "unknown unit \"d\" in duration \"1d\"");
}

TEST(ParseBoolTest, Table) {
  for (const char* text : {"1", "t", "T", "true", "True", "TRUE"}) {
    EXPECT_EQ(ParseBool(text), true) << text;
  }
  for (const char* text : {"0", "f", "F", "false", "False", "FALSE"}) {
    EXPECT_EQ(ParseBool(text), false) << text;
  }
  // Spelling must match exactly: mixed case, a leading blank and numbers other than 0 and 1 are
  // refused.
  for (const char* text : {"", "yes", "on", "tRuE", " true", "2"}) {
    EXPECT_FALSE(ParseBool(text).has_value()) << text;
  }
}

TEST(ParseIntTest, Table) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  };
  // One sign at most is accepted, and the last row is one above the int64_t maximum.
  const Case cases[] = {
      {"8001", 8001},
      {"-5", -5},
      {"+3", 3},
      {"007", 7},  // decimal, not octal
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"0x10", std::nullopt},
      {"1.0", std::nullopt},
      {" 1", std::nullopt},
      {"1e3", std::nullopt},
      {"9223372036854775808", std::nullopt},
  };
  for (const Case& c : cases) {
    Result<int64_t> got = ParseInt(c.text);
    if (c.value) {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, *c.value) << c.text;
    } else {
      EXPECT_FALSE(got.has_value()) << c.text;
    }
  }
}

}  // namespace
}  // namespace korvane::config

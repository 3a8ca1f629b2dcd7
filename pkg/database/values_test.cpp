#include "pkg/database/values.h"

#include <gtest/gtest.h>

#include "pkg/database/masked_url.h"

namespace korvane::database {
namespace {

using namespace std::chrono;

TEST(DatabaseValuesTest, TimesRoundTripAtMicroseconds) {
  Time t = sys_days(2025y / January / 31) + 9h + 30min + 15s + 250123us + 999ns;
  EXPECT_EQ(TimeParam(t), "2025-01-31T09:30:15.250123Z");
  EXPECT_EQ(*ParseTime(TimeParam(t)), floor<microseconds>(t));
}

TEST(DatabaseValuesTest, ParsesTheServersTimestampForms) {
  Time base = sys_days(2025y / January / 31) + 9h + 30min;
  struct Case {
    const char* text;
    Time want;
  };
  const Case cases[] = {
      {"2025-01-31 09:30:00+00", base},
      {"2025-01-31 09:30:00.25+00", base + 250ms},
      {"2025-01-31 10:30:00+01", base},
      {"2025-01-31 04:00:00-05:30", base},
      {"2025-01-31T09:30:00Z", base},
      {"2025-01-31 09:30:00", base},
  };
  for (const Case& c : cases) {
    auto got = ParseTime(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  for (const char* bad : {"", "2025-01-31", "2025-02-30 00:00:00+00", "2025-01-31 09:30:00+", "2025-01-31 09:30:00.x"}) {
    EXPECT_FALSE(ParseTime(bad)) << bad;
  }
}

TEST(DatabaseValuesTest, TextArraysRoundTrip) {
  std::vector<std::string> values = {"plain", "with space", "quote\"d", "back\\slash", "comma,x", "", "{}"};
  EXPECT_EQ(*ParseTextArray(TextArrayParam(values)), values);
  EXPECT_EQ(TextArrayParam({}), "{}");
  EXPECT_TRUE(ParseTextArray("{}")->empty());
  // The server leaves simple elements unquoted.
  EXPECT_EQ(*ParseTextArray("{a,b,NULL}"), (std::vector<std::string>{"a", "b", ""}));
  for (const char* bad : {"", "{", "{\"a}", "{a,}", "a,b"}) EXPECT_FALSE(ParseTextArray(bad)) << bad;
}

TEST(MaskURLTest, HidesThePasswordWheneverAUserIsNamed) {
  struct Case {
    const char* url;
    const char* want;
  };
  const Case cases[] = {
      {"postgres://app:s3cret@db:5432/korvane?sslmode=disable", "postgres://app:****@db:5432/korvane?sslmode=disable"},
      {"postgres://app@db/korvane", "postgres://app:****@db/korvane"},
      {"postgres://db:5432/korvane", "postgres://db:5432/korvane"},
      {"postgres://a:b@c@db/x", "postgres://a:****@db/x"},
      {"host=db user=app password=s3cret", "[invalid-url]"},
      {"://db", "[invalid-url]"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskURL(c.url), c.want) << c.url;
}

}  // namespace
}  // namespace korvane::database

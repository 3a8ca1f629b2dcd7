/*
 * Checks base64 in both directions against fixed pairs, and feeds the line splitter pieces cut at
 * awkward places, comparing the collected lines and the limit error.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/httpclient/base64.h"
#include "pkg/httpclient/line_reader.h"

namespace korvane::httpclient {
namespace {

TEST(Base64Test, RoundTripsAndRejectsMalformedText) {
  struct Case {
    std::string plain;
    std::string encoded;
  };
  // The last plain text holds a zero byte, so its length of 3 is passed explicitly; a plain
  // literal would end there.
  for (const Case& c : std::vector<Case>{{"", ""},
                                         {"f", "Zg=="},
                                         {"fo", "Zm8="},
                                         {"foo", "Zm9v"},
                                         {"foob", "Zm9vYg=="},
                                         {std::string("\x00\xff\x10", 3), "AP8Q"}}) {
    EXPECT_EQ(Base64Encode(c.plain), c.encoded);
    EXPECT_EQ(Base64Decode(c.encoded), c.plain);
  }
  EXPECT_EQ(Base64Decode("Zm9v\r\nYg=="), "foob");
  // Covers missing and surplus padding, a foreign character, data after padding, padding inside a
  // group, and the "-" and "_" alphabet.
  for (std::string bad : {"Zg", "Zg=", "Z===", "Zm9v!", "Zg==Zg==", "Zm=v", "-_8Q"}) {
    EXPECT_EQ(Base64Decode(bad), std::nullopt) << bad;
  }
}

TEST(LineReaderTest, SplitsPiecesIntoLinesAndBoundsThem) {
  std::vector<std::string> lines;
  auto collect = [&](std::string_view line) {
    lines.emplace_back(line);
    return Error();
  };
  // "data: 1\r" is exactly 8 bytes, so it just fits: the "\r" counts towards the limit.
  LineReader reader(8);
  for (std::string_view piece : {"da", "ta: 1\r\n\nda", "ta: 2\nta", "il"}) {
    ASSERT_TRUE(reader.Feed(piece, collect).ok());
  }
  ASSERT_TRUE(reader.Finish(collect).ok());
  EXPECT_EQ(lines, (std::vector<std::string>{"data: 1", "", "data: 2", "tail"}));

  LineReader small(4);
  EXPECT_EQ(small.Feed("abc", collect), Error());
  // Three bytes are pending and two more make 5, over the limit of 4.
  EXPECT_EQ(small.Feed("de\n", collect), ErrLineTooLong);
}

}  // namespace
}  // namespace korvane::httpclient

/*
 * Pins down the byte-wise behaviour of the string helpers with literal inputs, including bytes
 * beyond ASCII, empty text and an embedded NUL.
 */
#include "pkg/strings/strings.h"

#include <gtest/gtest.h>

namespace korvane::strings {
namespace {

TEST(StringsTest, CaseFoldsASCIILettersOnly) {
  // The two bytes are "Ä" in UTF-8; they must come through unchanged.
  EXPECT_EQ(Lower("Content-TYPE: \xC3\x84"), "content-type: \xC3\x84");
  EXPECT_TRUE(EqualFold("X-Request-ID", "x-request-id"));
  EXPECT_FALSE(EqualFold("X-Request-ID", "x-request-i"));
  EXPECT_FALSE(EqualFold("\xC3\x84", "\xC3\xA4")) << "beyond ASCII, bytes compare as they are";
}

TEST(StringsTest, TrimCutsTheGivenCharactersAtBothEndsOnly) {
  struct Case {
    std::string_view text, cut, want;
  };
  // kBlanks lacks CR and LF, so the second case keeps its text whole, while kSpaces strips them.
  // Text made only of cut characters comes back empty.
  for (const Case& c : {Case{" \t a b \t", kBlanks, "a b"}, Case{"\r\n a\n", kBlanks, "\r\n a\n"},
                        Case{"\r\n a\v\f", kSpaces, "a"}, Case{" \t ", kBlanks, ""}, Case{"", kSpaces, ""}}) {
    EXPECT_EQ(Trim(c.text, c.cut), c.want) << "[" << c.text << "]";
  }
}

TEST(StringsTest, PercentEncodingKeepsUnreservedBytesAndTheGivenOnes) {
  EXPECT_EQ(PercentEncode("a b/c&d~-._"), "a%20b%2Fc%26d~-._");
  EXPECT_EQ(PercentEncode("a b/c&d", "/"), "a%20b/c%26d");
  // The percent sign is escaped too, or decoding would not restore the input.
  EXPECT_EQ(PercentEncode("\xC3\xA9%\x7F"), "%C3%A9%25%7F");
  // The explicit length keeps the bytes after the NUL.
  EXPECT_EQ(PercentEncode(std::string_view("a\0b", 3)), "a%00b");
}

}  // namespace
}  // namespace korvane::strings

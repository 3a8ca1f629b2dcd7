/*
 * Checks the parser with one text that packs a different case into nearly every line and compares
 * the whole resulting map, so a line wrongly accepted shows up as an extra key. A second test
 * covers a path that cannot be opened.
 */
#include "pkg/config/env_file.h"

#include <gtest/gtest.h>

namespace korvane::config {
namespace {

TEST(EnvFileTest, ParsesLinesCommentsExportAndQuotes) {
  EnvFileValues got = ParseEnvFile(
      "\xEF\xBB\xBF# a comment line\n"
      "PLAIN=value\n"
      "  SPACED  =  padded value  \n"
      "export EXPORTED=yes\n"
      "TRAILING=abc # comment\n"
      "HASH_IN_TEXT=pa#ss\n"
      "EMPTY=\n"
      "ONLY_COMMENT= # nothing\n"
      "SINGLE='keep # and \\n as written'\n"
      "DOUBLE=\"line\\none \\\"q\\\" # not a comment\"  # comment\n"
      "UNCLOSED=\"open\n"
      "URL=postgres://u:p@localhost:5432/db?sslmode=disable\n"
      "WINDOWS=crlf\r\n"
      "REPEATED=first\n"
      "REPEATED=second\n"
      "not a setting\n"
      "=no key\n"
      "BAD-KEY=x\n"
      "JUNK_AFTER_QUOTE=\"x\" y\n"
      "LAST=no newline");
  // Besides the comment, four lines leave no entry: one without "=", one with an empty key, one
  // with "-" in the key and one with text after the closing quote. REPEATED appears once, with its
  // later value.
  EnvFileValues want{
      {"PLAIN", "value"},
      {"SPACED", "padded value"},
      {"EXPORTED", "yes"},
      {"TRAILING", "abc"},
      {"HASH_IN_TEXT", "pa#ss"},
      {"EMPTY", ""},
      {"ONLY_COMMENT", ""},
      {"SINGLE", "keep # and \\n as written"},
      {"DOUBLE", "line\none \"q\" # not a comment"},
      {"UNCLOSED", "\"open"},
      {"URL", "postgres://u:p@localhost:5432/db?sslmode=disable"},
      {"WINDOWS", "crlf"},
      {"REPEATED", "second"},
      {"LAST", "no newline"},
  };
  EXPECT_EQ(got, want);
}

TEST(EnvFileTest, MissingFileFails) {
  EXPECT_FALSE(ReadEnvFile("/nonexistent/korvane/.env").has_value());
}

}  // namespace
}  // namespace korvane::config

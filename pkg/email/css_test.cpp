/*
 * Pins down which selectors the CSS reader accepts, how it scores them and how it splits a style
 * sheet. The first test runs a table of selectors through ParseSelector and then checks
 * comma-separated lists. The other two parse whole sheets and compare both the rules taken out and
 * the text kept behind, with quoted strings as the hard case.
 */
#include "pkg/email/css.h"

#include <gtest/gtest.h>

namespace korvane::email::css {
namespace {

TEST(CSSTest, SelectorsAndSpecificity) {
  struct Case {
    const char* text;
    bool supported;
    Specificity specificity;
  };
  const Case cases[] = {
      {"p", true, {0, 0, 1}},
      {"*", true, {0, 0, 0}},
      {".muted", true, {0, 1, 0}},
      {"a.button", true, {0, 1, 1}},
      {"#main .footer p", true, {1, 1, 1}},
      {"div > p.note[title]", true, {0, 2, 2}},
      {"a[href=\"x\"]", true, {0, 1, 1}},
      {"a:hover", false, {}},
      {"p::first-line", false, {}},
      {"h1 + p", false, {}},
      {"a[href^=\"https\"]", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    std::optional<Selector> selector = ParseSelector(c.text);
    EXPECT_EQ(selector.has_value(), c.supported) << c.text;
    // An unsupported selector has no specificity to compare, and dereferencing an empty optional
    // would be undefined.
    if (selector) {
      EXPECT_EQ(selector->specificity, c.specificity) << c.text;
    }
  }
  EXPECT_FALSE(ParseSelectorList("p, a:hover"));
  ASSERT_TRUE(ParseSelectorList("p, .x"));
  EXPECT_EQ(ParseSelectorList("p, .x")->size(), 2u);
}

TEST(CSSTest, StyleSheetKeepsWhatCannotBeInlined) {
  StyleSheet sheet = ParseStyleSheet(R"(
    /* brand */ p { color: red; margin: 0 !important }
    a:hover { color: blue; }
    @media (max-width: 600px) { .card { padding: 0 !important; } p { font-size: 14px } }
    .x, .y { font-family: "A;B", serif }
  )");
  // The list ".x, .y" makes one rule with two selectors, and the "p" inside the media block makes
  // none, so two rules remain.
  ASSERT_EQ(sheet.rules.size(), 2u);
  ASSERT_EQ(sheet.rules[0].declarations.size(), 2u);
  EXPECT_EQ(sheet.rules[0].declarations[1].property, "margin");
  EXPECT_EQ(sheet.rules[0].declarations[1].value, "0");
  EXPECT_TRUE(sheet.rules[0].declarations[1].important);
  ASSERT_EQ(sheet.rules[1].declarations.size(), 1u);
  EXPECT_EQ(sheet.rules[1].declarations[0].value, "\"A;B\", serif");
  EXPECT_EQ(sheet.kept,
            "a:hover { color: blue; }\n"
            "@media (max-width: 600px) { .card { padding: 0 !important; } p { font-size: 14px } }");
}

TEST(CSSTest, QuotedTextNeverEndsABlockOrSplitsADeclaration) {
  // The backslash keeps the quote in "It's" from closing the string, so the ";" and "}" after it
  // stay part of the value.
  StyleSheet sheet = ParseStyleSheet(R"(a:hover { content: "}" } p { font-family: 'It\'s;}', serif; color: red })");
  ASSERT_EQ(sheet.rules.size(), 1u);
  ASSERT_EQ(sheet.rules[0].declarations.size(), 2u);
  EXPECT_EQ(sheet.rules[0].declarations[0].value, R"('It\'s;}', serif)");
  EXPECT_EQ(sheet.rules[0].declarations[1].value, "red");
  EXPECT_EQ(sheet.kept, R"(a:hover { content: "}" })");
}

}  // namespace
}  // namespace korvane::email::css

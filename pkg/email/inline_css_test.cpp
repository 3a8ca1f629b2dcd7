/*
 * Runs the inliner on whole documents, parses the result again and compares the style attributes
 * of elements picked by id. One shared document holds a rule and an element for each step of the
 * cascade, and a second test uses it to check what stays in the sheet.
 */
#include "pkg/email/inline_css.h"

#include <gtest/gtest.h>

#include "pkg/email/html_document.h"

namespace korvane::email {
namespace {

// The style attribute of the first element with the id, "" when none.
std::string StyleOf(const std::string& html, const char* id) {
  // A failed parse returns a marker that equals no expected style, so the comparison fails
  // visibly.
  Result<internal::HTMLDocument> doc = internal::HTMLDocument::Parse(html);
  if (!doc) return "<unparsable>";
  std::string style;
  internal::ForEachElement(doc->Root(), [&](xmlNode* node) {
    if (internal::Attribute(node, "id") == id) style = internal::Attribute(node, "style").value_or("");
  });
  return style;
}

// All p elements lie inside .card, so each also gets the padding of ".card p". The a:hover rule
// and the media query are the two pieces that cannot be inlined.
constexpr const char* kDocument = R"(<!DOCTYPE html>
<html><head><style>
p { color: black; margin: 0; }
.note { color: gray; }
p.note { color: green; }
#special { color: purple; }
.late { color: olive; }
.late { color: teal; }
.strong { color: red !important; }
.card p { padding: 4px; }
.card > span { font-weight: bold; }
a:hover { color: blue; }
@media (max-width: 600px) { p { color: orange !important; } }
</style></head>
<body><div class="card">
<p id="plain">a</p>
<p id="note" class="note">b</p>
<p id="special" class="note">c</p>
<p id="order" class="late">d</p>
<p id="own" class="note" style="color: navy; border: 0">e</p>
<p id="important" class="strong" style="color: navy">f</p>
<div><span id="grandchild">g</span></div>
<span id="child">h</span>
<a id="link" href="https://example.com">i</a>
</div></body></html>)";

TEST(InlineCSSTest, AppliesTheCascade) {
  Result<std::string> out = InlineCSS(kDocument);
  ASSERT_TRUE(out) << out.error().message();
  // Properties appear in order of rising strength: p gives color and margin, then ".card p" adds
  // padding, because its class outweighs a bare element name.
  EXPECT_EQ(StyleOf(*out, "plain"), "color: black; margin: 0; padding: 4px");
  // Specificity: p.note beats .note beats p.
  EXPECT_EQ(StyleOf(*out, "note"), "color: green; margin: 0; padding: 4px");
  // This element has class note too, so the id selector beats p.note as well as .note.
  EXPECT_EQ(StyleOf(*out, "special"), "color: purple; margin: 0; padding: 4px");
  // Equal specificity: the later rule wins.
  EXPECT_EQ(StyleOf(*out, "order"), "color: teal; margin: 0; padding: 4px");
  // The element's own style attribute beats every rule...
  EXPECT_EQ(StyleOf(*out, "own"), "color: navy; margin: 0; padding: 4px; border: 0");
  // ...except an !important one.
  EXPECT_EQ(StyleOf(*out, "important"), "color: red; margin: 0; padding: 4px");
  // Child and descendant combinators.
  EXPECT_EQ(StyleOf(*out, "grandchild"), "");
  // This span is a direct child of .card, as ".card > span" demands.
  EXPECT_EQ(StyleOf(*out, "child"), "font-weight: bold");
  // The link is matched by a:hover alone, which stays in the sheet, so no attribute is written.
  EXPECT_EQ(StyleOf(*out, "link"), "");
}

TEST(InlineCSSTest, KeepsMediaQueriesAndPseudoClassesInTheStyleElement) {
  Result<std::string> out = InlineCSS(kDocument);
  ASSERT_TRUE(out);
  // The kept pieces follow each other in source order, joined by one newline, with nothing left of
  // the inlined rules.
  EXPECT_NE(out->find("<style>a:hover { color: blue; }\n@media (max-width: 600px) { p { color: orange !important; } }</style>"),
            std::string::npos)
      << *out;
  // The search includes the dot, so the attribute class="late" in the body does not count as a
  // hit.
  EXPECT_EQ(out->find(".late"), std::string::npos);
  EXPECT_TRUE(out->starts_with("<!DOCTYPE html>")) << *out;
}

TEST(InlineCSSTest, DropsAStyleElementLeftEmptyAndKeepsUTF8) {
  Result<std::string> out = InlineCSS("<html><head><style>p{color:red}</style></head><body><p>caf\u00e9 \u2014 ok</p></body></html>");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->find("<style"), std::string::npos) << *out;
  // The source says "color:red"; the space after the colon comes from formatting the merged
  // declarations. The accented letter and the dash must come out as characters, not as entities.
  EXPECT_NE(out->find("<p style=\"color: red\">caf\u00e9 \u2014 ok</p>"), std::string::npos) << *out;
}

}  // namespace
}  // namespace korvane::email

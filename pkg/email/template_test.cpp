/*
 * Exercises TemplateSet from source text to output: Parse builds the templates, Check resolves the
 * includes between them, and Execute renders one by name. Tests of a single template go through
 * the Execute helper, which runs the three steps in that order and returns the first failure.
 * Tests that need several files, known field names or a particular failing step drive a
 * TemplateSet themselves. An Error is true on failure and a Result is true on success, so
 * ASSERT_FALSE around Parse or Check expects success, while ASSERT_TRUE around a Result does.
 */
#include "pkg/email/template.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::email {
namespace {

// An empty text still gives a value that is present in the data but counts as false for {{if}}.
// The text is copied, not moved, because the initializers run in order and `set` reads `s` after
// `text` has been filled.
Value Text(std::string s) { return Value{.text = s, .trust = Trust::kText, .set = !s.empty()}; }
Value URL(std::string s) { return Value{.text = s, .trust = Trust::kURL, .set = !s.empty()}; }
Value CSS(std::string s) { return Value{.text = s, .trust = Trust::kCSS, .set = !s.empty()}; }

// The set gets no field names, so a misspelt field in `source` would surface only at execution.
// The text outside every define becomes the template "t.html", which is why the same name is
// parsed and executed.
Result<std::string> Execute(std::string_view source, const Data& data, Mode mode = Mode::kHTML) {
  TemplateSet set;
  if (Error err = set.Parse("t.html", source)) return Fail(err);
  if (Error err = set.Check()) return Fail(err);
  return set.Execute("t.html", data, mode);
}

TEST(TemplateTest, FieldsConditionsAndIncludes) {
  TemplateSet set({"Name", "Code"});
  ASSERT_FALSE(set.Parse("partials.html", R"({{define "greet"}}Hi{{if .Name}} {{.Name}}{{else}} there{{end}}!{{end}})"));
  // The comment action yields nothing, so the output starts directly with the text of "greet".
  ASSERT_FALSE(set.Parse("body.html", "{{/* a comment */}}{{template \"greet\" .}} Code: {{.Code}}"));
  ASSERT_FALSE(set.Check());

  // Name is set, so "greet" gives "Hi", " Vessa" and "!", and the body adds " Code: 123456".
  Result<std::string> named = set.Execute("body.html", {{"Name", Text("Vessa")}, {"Code", Text("123456")}}, Mode::kText);
  ASSERT_TRUE(named) << named.error().message();
  EXPECT_EQ(*named, "Hi Vessa! Code: 123456");
  // Name is present but empty, which selects the {{else}} part: "Hi", " there", "!".
  Result<std::string> unnamed = set.Execute("body.html", {{"Name", Text("")}, {"Code", Text("1")}}, Mode::kText);
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(*unnamed, "Hi there! Code: 1");
}

TEST(TemplateTest, TrimMarkersEatAdjacentWhiteSpace) {
  // The left marker removes the line break and two spaces before the action, the right one the two
  // spaces and line break after it, leaving only "x" between the tags.
  Result<std::string> out = Execute("<p>\n  {{- .A -}}  \n</p>", {{"A", Text("x")}});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "<p>x</p>");
}

TEST(TemplateTest, ParseErrorsNameFileAndLine) {
  struct Case {
    std::string source;
    std::string error;
  };
  const Case cases[] = {
      {"a\n{{.Nmae}}", "t.html:2: unknown field .Nmae"},
      {"a\n\n{{range .Name}}{{end}}", "t.html:3: unknown action {{range .Name}}"},
      {"{{.Name | html}}", "t.html:1: unknown action {{.Name | html}}"},
      {"x {{.Name", "t.html:1: unclosed action"},
      {"\n{{if .Name}}x", "t.html:2: unclosed {{if}}"},
      {"{{end}}", "t.html:1: unexpected {{end}}"},
      {"{{else}}", "t.html:1: unexpected {{else}}"},
      {"{{if .Name}}{{else}}{{else}}{{end}}", "t.html:1: unexpected {{else}}"},
      {"{{template name}}", "t.html:1: {{template}} needs a quoted name"},
      {"{{if .Name}}{{define \"x\"}}{{end}}{{end}}", "t.html:1: {{define}} inside a block"},
  };
  for (const Case& c : cases) {
    // A new set for each case keeps them independent: all use the name "t.html", and a name may be
    // defined only once per set. Knowing the field Name is what makes .Nmae a parse error.
    TemplateSet set({"Name"});
    Error err = set.Parse("t.html", c.source);
    ASSERT_TRUE(err) << c.source;
    EXPECT_EQ(err.message(), c.error) << c.source;
  }
  TemplateSet set({"Name"});
  // Parse accepts an include of an unknown template, since a file parsed later may define it.
  // Check reports it, with the line of the include.
  ASSERT_FALSE(set.Parse("t.html", "\n{{template \"missing\" .}}"));
  ASSERT_TRUE(set.Check());
  EXPECT_EQ(set.Check().message(), "t.html:2: no template \"missing\"");
}

TEST(TemplateTest, TextModeInsertsValuesAsTheyAre) {
  Result<std::string> out = Execute("Hello {{.Name}}", {{"Name", Text("<b>\"Tom\" & 'Jerry'</b>")}}, Mode::kText);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "Hello <b>\"Tom\" & 'Jerry'</b>");
}

TEST(TemplateTest, HTMLModeEscapesByContext) {
  struct Case {
    const char* name;
    std::string source;
    Value value;
    std::string want;
  };
  // A value refused by a URL or CSS filter is replaced by a ZgotmplZ marker and execution still
  // succeeds. The encoding depends on what precedes the value. At the start of an href, "?", "="
  // and "&" keep their role in the URL, and "&" is only written as "&amp;" for the attribute.
  // After "?q=" the value is one component, so "a&b=c d" becomes "a%26b%3Dc%20d" and cannot add a
  // parameter.
  const Case cases[] = {
      {"text", "<p>{{.V}}</p>", Text("<script>alert('x')</script> & \"q\""),
       "<p>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &#34;q&#34;</p>"},
      {"title text", "<title>{{.V}}</title>", Text("a<b"), "<title>a&lt;b</title>"},
      {"quoted attribute", R"(<img alt="{{.V}}">)", Text(R"x(x" onerror="alert(1))x"),
       R"x(<img alt="x&#34; onerror=&#34;alert(1)">)x"},
      {"single-quoted attribute", "<img alt='{{.V}}'>", Text("it's"), "<img alt='it&#39;s'>"},
      {"javascript URL", R"(<a href="{{.V}}">x</a>)", Text("javascript:alert(1)"), R"(<a href="#ZgotmplZ">x</a>)"},
      {"javascript URL, mixed case and space", R"(<a href="{{.V}}">x</a>)", Text(" JavaScript:alert(1)"),
       R"(<a href="#ZgotmplZ">x</a>)"},
      {"data URL in src", R"(<img src="{{.V}}">)", Text("data:text/html;base64,PHNjcmlwdD4="),
       R"(<img src="#ZgotmplZ">)"},
      {"https URL", R"(<a href="{{.V}}">x</a>)", Text("https://example.com/a b?q=\"1\"&r=2"),
       R"(<a href="https://example.com/a%20b?q=%221%22&amp;r=2">x</a>)"},
      {"mailto URL", R"(<a href="mailto:{{.V}}">x</a>)", Text("help+x@example.com"),
       R"(<a href="mailto:help+x@example.com">x</a>)"},
      {"relative URL with colon in path", R"(<a href="{{.V}}">x</a>)", Text("/a:b"), R"(<a href="/a:b">x</a>)"},
      {"query component", R"(<a href="https://x.test/?q={{.V}}">x</a>)", Text("a&b=c d"),
       R"(<a href="https://x.test/?q=a%26b%3Dc%20d">x</a>)"},
      {"trusted URL keeps its scheme", R"(<a href="{{.V}}">x</a>)", URL("tel:+123"), R"(<a href="tel:+123">x</a>)"},
      {"CSS in style attribute", R"(<p style="color: {{.V}}">x</p>)", Text("red; background: url(evil)"),
       R"(<p style="color: ZgotmplZ">x</p>)"},
      {"safe CSS value", R"(<p style="color: {{.V}}">x</p>)", Text("#ff0000"), R"(<p style="color: #ff0000">x</p>)"},
      {"trusted CSS in style element", "<style>a { color: {{.V}}; }</style>", CSS("rgb(1, 2, 3)"),
       "<style>a { color: rgb(1, 2, 3); }</style>"},
      {"untrusted CSS in style element", "<style>a { color: {{.V}}; }</style>", Text("red}</style><script>"),
       "<style>a { color: ZgotmplZ; }</style>"},
      {"after a comment", "<!-- c --><p>{{.V}}</p>", Text("<"), "<!-- c --><p>&lt;</p>"},
      {"after a style element", "<style>p{}</style><p>{{.V}}</p>", Text("<"), "<style>p{}</style><p>&lt;</p>"},
  };
  for (const Case& c : cases) {
    Result<std::string> out = Execute(c.source, {{"V", c.value}});
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // Result that holds a value.
    ASSERT_TRUE(out) << c.name << ": " << out.error().message();
    EXPECT_EQ(*out, c.want) << c.name;
  }
}

TEST(TemplateTest, RefusesValuesWhereNoneIsSafe) {
  // The inserted value is a harmless "x" in each case: the place alone decides, and the outcome is
  // an error rather than a replaced value.
  const std::string places[] = {
      "<{{.V}}>",
      "<p {{.V}}>",
      "<p class={{.V}}>",
      R"(<a onclick="{{.V}}">)",
      "<script>var x = {{.V}};</script>",
      "<!-- {{.V}} -->",
  };
  for (const std::string& source : places) {
    Result<std::string> out = Execute(source, {{"V", Text("x")}});
    ASSERT_FALSE(out) << source;
    EXPECT_NE(out.error().message().find("t.html:1: .V: a value cannot be inserted"), std::string::npos)
        << out.error().message();
  }
}

TEST(TemplateTest, MissingFieldAndEndlessIncludeFailAtExecution) {
  TemplateSet set;
  // Check would accept "a", because the template it includes exists; only the nesting limit during
  // execution stops the recursion. Without known field names, .Missing passes Parse too.
  ASSERT_FALSE(set.Parse("t.html", R"({{define "a"}}{{template "a" .}}{{end}}{{define "b"}}{{.Missing}}{{end}})"));
  EXPECT_TRUE(set.Execute("a", {}, Mode::kText).error().message().find("nested too deeply") != std::string::npos);
  EXPECT_EQ(set.Execute("b", {}, Mode::kText).error().message(), "t.html:1: no field .Missing");
  // The name comes from the caller and not from an action, so the message carries no file or line.
  EXPECT_EQ(set.Execute("c", {}, Mode::kText).error().message(), "no template \"c\"");
}

}  // namespace
}  // namespace korvane::email

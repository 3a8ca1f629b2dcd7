/*
 * Builds tiny template folders in memory, loads them and checks the rendered message or the exact
 * load error. A helper supplies the partials and one purpose named x, and each test varies the
 * body, the metadata or the list of files.
 */
#include "pkg/email/renderer.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvane::email {
namespace {

// A minimal template set; each test breaks one piece of it.
std::vector<embed::File> Files(std::string_view body, std::string_view meta) {
  // The order matters to the last test, which removes the footer by its index.
  return {
      {"t/_layout.html", R"({{define "layout"}}<html><head><style>p { color: {{.PrimaryColor}}; }</style></head><body>{{template "body" .}}</body></html>{{end}})"},
      {"t/_header.html", ""},
      {"t/_footer.html", ""},
      {"t/_button.html", ""},
      {"t/_code_box.html", ""},
      {"t/notes.txt", "plain files beside the folders are skipped"},
      {"t/x/meta.yaml", meta},
      {"t/x/body.html", body},
  };
}

// The subject takes its value from the brand and the preheader takes its value from the message,
// so both sources are covered.
constexpr std::string_view kMeta = "purpose: x\ncategory: transactional\nsubject: \"Hi {{.AppName}}\"\npreheader: \"{{.Code}}\"\n";

TEST(RendererTest, RendersAMinimalSet) {
  std::vector<embed::File> files = Files(R"({{define "body"}}<p>{{.Code}}</p>{{end}})", kMeta);
  // No colour is given, so the default #6366f1 must show up in the inlined paragraph style.
  Result<Renderer> renderer = NewRendererFromFS(embed::FileSet(files), "t", {.app_name = "A"});
  ASSERT_TRUE(renderer) << renderer.error().message();
  Result<RenderedEmail> out = renderer->Render("x", {.code = "42"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->subject, "Hi A");
  EXPECT_EQ(out->preheader, "42");
  EXPECT_NE(out->html.find("<p style=\"color: #6366f1\">42</p>"), std::string::npos) << out->html;
  EXPECT_EQ(out->plain_text, "42");
}

TEST(RendererTest, LoadErrorsNameTheFile) {
  struct Case {
    std::string body;
    std::string meta;
    std::string error;
  };
  // The cases fail at different stages. The unknown field stops the parser, the event handler is
  // found in a trial run, and the missing body is reported at the layout line that calls it. Bad
  // metadata fails before the body is read.
  const Case cases[] = {
      {"{{define \"body\"}}\n{{.Nmae}}{{end}}", std::string(kMeta),
       "parse template for x: x/body.html:2: unknown field .Nmae"},
      {"{{define \"body\"}}<a onclick=\"{{.Code}}\">{{end}}", std::string(kMeta),
       "parse template for x: x/body.html:1: .Code: a value cannot be inserted into an event handler attribute"},
      {"{{define \"other\"}}{{end}}", std::string(kMeta), "parse template for x: _layout.html:1: no template \"body\""},
      {"{{define \"body\"}}{{end}}", "subject: \"{{.Subjcet}}\"",
       "parse meta.yaml for x: x/meta.yaml:subject:1: unknown field .Subjcet"},
      {"{{define \"body\"}}{{end}}", "subject: [unclosed", ""},
  };
  for (const Case& c : cases) {
    std::vector<embed::File> files = Files(c.body, c.meta);
    Result<Renderer> renderer = NewRendererFromFS(embed::FileSet(files), "t", {});
    ASSERT_FALSE(renderer) << c.body;
    // An empty expectation checks the prefix alone, since the rest is the YAML library's own
    // wording.
    if (c.error.empty()) {
      EXPECT_TRUE(renderer.error().message().starts_with("parse meta.yaml for x: ")) << renderer.error().message();
    } else {
      EXPECT_EQ(renderer.error().message(), c.error);
    }
  }

  std::vector<embed::File> files = Files("", std::string(kMeta));
  // Index 2 in the list built by Files.
  files.erase(files.begin() + 2);  // _footer.html
  Result<Renderer> renderer = NewRendererFromFS(embed::FileSet(files), "t", {});
  ASSERT_FALSE(renderer);
  EXPECT_EQ(renderer.error().message(), "read email partial _footer.html: open t/_footer.html: file does not exist");
  // The sentinel must still be found beneath the added message text.
  EXPECT_TRUE(errors::Is(renderer.error(), embed::ErrNotExist));
}

}  // namespace
}  // namespace korvane::email

// The service's own e-mail templates, rendered as the sender and the
// preview pages render them.
#include <gtest/gtest.h>

#include "pkg/email/dev_handler.h"
#include "pkg/email/renderer.h"
#include "pkg/http/testing/recorder.h"
#include "services/korvane/internal/email/template_fs.h"

namespace korvane::emailtemplates {
namespace {

using email::BrandConfig;
using email::EmailContext;
using email::RenderedEmail;
using email::Renderer;

// Has no logo URL, so the header falls back to the name as text. Tests that need other settings
// change a copy.
BrandConfig Brand() {
  return BrandConfig{.app_name = "Korvane", .app_url = "https://korvane.test", .support_email = "help@korvane.test",
                     .primary_color = "#ff5500"};
}

Renderer Load(BrandConfig brand = Brand()) {
  Result<Renderer> renderer = email::NewRendererFromFS(TemplateFS(), "templates", std::move(brand));
  EXPECT_TRUE(renderer) << renderer.error().message();
  return std::move(*renderer);
}

// Renders with the sample data of the purpose, the same data the tests read their expected URLs
// from, so both sides stay in step.
RenderedEmail Render(const Renderer& renderer, std::string_view purpose) {
  Result<RenderedEmail> out = renderer.Render(purpose, email::SampleContext(purpose));
  EXPECT_TRUE(out) << out.error().message();
  // Inlining reports its error beside the result: a render can succeed while its styles were not
  // inlined, and checking `out` alone would miss that.
  EXPECT_FALSE(out->css_inline_err) << out->css_inline_err.message();
  return std::move(*out);
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

TEST(EmailTemplatesTest, LoadsTheFivePurposes) {
  Renderer renderer = Load();
  // Compares the whole list in order, so a template added, removed or renamed in the set fails
  // here until the list is updated.
  EXPECT_EQ(renderer.Purposes(),
            (std::vector<std::string>{"email_verify", "login_otp", "magic_link", "password_reset", "welcome"}));
}

TEST(EmailTemplatesTest, SubjectsAndPreheaders) {
  struct Case {
    const char* purpose;
    const char* subject;
    const char* preheader;
  };
  // Subject and preheader are compared in full. The code 482913 comes from the sample context and
  // the name from Brand(), so a change to either needs new texts here. The lifetimes differ by
  // purpose: 30, 10, 15 and 60 minutes.
  const Case cases[] = {
      {"email_verify", "Verify your Korvane email address",
       "482913 is your email verification code \u2014 expires in 30 minutes."},
      {"login_otp", "Your Korvane sign in code", "482913 is your sign in code \u2014 expires in 10 minutes."},
      {"magic_link", "Sign in to Korvane",
       "Click to sign in to your Korvane account \u2014 link expires in 15 minutes."},
      {"password_reset", "Reset your Korvane password",
       "You requested a password reset for Korvane \u2014 link expires in 60 minutes."},
      {"welcome", "Welcome to Korvane", "Your Korvane account is ready. Get started today."},
  };
  // One renderer serves the five cases in turn, so a render that left state behind would show up
  // in the next one.
  Renderer renderer = Load();
  for (const Case& c : cases) {
    RenderedEmail out = Render(renderer, c.purpose);
    EXPECT_EQ(out.subject, c.subject);
    EXPECT_EQ(out.preheader, c.preheader);
    // The preheader opens the HTML body (hidden), never the plain text.
    EXPECT_TRUE(Contains(out.html, c.preheader)) << c.purpose;
    EXPECT_FALSE(Contains(out.plain_text, c.preheader)) << c.purpose;
    // No style rules leak into the text.
    EXPECT_FALSE(Contains(out.plain_text, "{")) << out.plain_text;
    EXPECT_FALSE(Contains(out.plain_text, "font-size")) << out.plain_text;
    // The footer's last sentence is always there.
    EXPECT_TRUE(Contains(out.plain_text, "You received this email because you have an account with Korvane."));
  }
}

TEST(EmailTemplatesTest, CodeEmailsShowTheCodeOnItsOwnLine) {
  Renderer renderer = Load();
  RenderedEmail otp = Render(renderer, "login_otp");
  // The line breaks on both sides are the point of the check: a code that shared its line with
  // other text would not match.
  EXPECT_TRUE(Contains(otp.plain_text, "\n482913\n")) << otp.plain_text;
  // The sentence with the bold name gives three lines.
  EXPECT_TRUE(Contains(otp.plain_text, "Here is your sign in code for\nKorvane\n:\n")) << otp.plain_text;
  EXPECT_TRUE(Contains(otp.plain_text, "This code expires in 10 minutes.")) << otp.plain_text;
  // The layout test finds the code by this class, so renaming it in the template breaks the
  // measurement there too.
  EXPECT_TRUE(Contains(otp.html, "class=\"code\"")) << otp.html;

  RenderedEmail verify = Render(renderer, "email_verify");
  EXPECT_TRUE(Contains(verify.plain_text, "\n482913\n"));
  EXPECT_TRUE(Contains(verify.plain_text, "This code expires in 30 minutes."));
}

TEST(EmailTemplatesTest, LinkEmailsGiveLabelThenURL) {
  Renderer renderer = Load();
  RenderedEmail magic = Render(renderer, "magic_link");
  // Read from the sample context rather than written out, so the check follows the sample if its
  // URL changes.
  std::string url = email::SampleContext("magic_link").action_url;
  EXPECT_TRUE(Contains(magic.plain_text, "Sign In \u2192\n" + url + "\n")) << magic.plain_text;
  // Here the URL comes after an empty line, as a paragraph of its own; the button above puts it
  // directly on the line below its label.
  EXPECT_TRUE(Contains(magic.plain_text, "Or copy this link into your browser:\n\n" + url)) << magic.plain_text;
  EXPECT_TRUE(Contains(magic.plain_text, "\n---\n"));
  // A mail link keeps only its text.
  EXPECT_TRUE(Contains(magic.plain_text, "Questions?\nhelp@korvane.test\n")) << magic.plain_text;
  // Other links print their target after the label. For a mail link the label already is the
  // address, so the target is dropped.
  EXPECT_FALSE(Contains(magic.plain_text, "mailto:"));

  RenderedEmail reset = Render(renderer, "password_reset");
  EXPECT_TRUE(Contains(reset.plain_text, "Reset Password \u2192\n" + email::SampleContext("password_reset").action_url));
}

TEST(EmailTemplatesTest, BrandSettingsAreApplied) {
  Renderer renderer = Load();
  RenderedEmail out = Render(renderer, "magic_link");
  // The primary colour reaches the inlined button and the header name.
  EXPECT_TRUE(Contains(out.html, "background-color: #ff5500")) << out.html;
  EXPECT_TRUE(Contains(out.html, "href=\"https://korvane.test\"")) << out.html;
  EXPECT_TRUE(Contains(out.html, "<title>Korvane</title>"));
  // Without a logo the header shows the name as text, with one the image.
  EXPECT_FALSE(Contains(out.html, "<img"));
  // The header name is a link to app_url, so in the plain text it follows the same rule of label
  // first, then URL.
  EXPECT_TRUE(Contains(out.plain_text, "Korvane\nhttps://korvane.test\n")) << out.plain_text;

  BrandConfig with_logo = Brand();
  with_logo.logo_url = "https://korvane.test/logo.png";
  // Emptying the address and the colour tests two different outcomes: without an address its
  // footer line disappears, while without a colour the default one takes its place.
  with_logo.support_email.clear();
  with_logo.primary_color.clear();
  Renderer logo_renderer = Load(with_logo);
  RenderedEmail logo = Render(logo_renderer, "login_otp");
  EXPECT_TRUE(Contains(logo.html, "src=\"https://korvane.test/logo.png\"")) << logo.html;
  EXPECT_TRUE(Contains(logo.html, "alt=\"Korvane\""));
  EXPECT_TRUE(Contains(logo.html, email::kDefaultPrimaryColor));
  // Without a support address the footer has only its last sentence.
  EXPECT_FALSE(Contains(logo.plain_text, "Questions?"));
  // Checks the very end of the text, so neither a leftover separator nor a trailing line break may
  // follow the sentence.
  EXPECT_TRUE(logo.plain_text.ends_with("You received this email because you have an account with Korvane."))
      << logo.plain_text;
}

TEST(EmailTemplatesTest, MediaQueriesStayAndRulesAreInlined) {
  Renderer renderer = Load();
  RenderedEmail out = Render(renderer, "login_otp");
  // A media query cannot be written in a style attribute, so it must stay in a style block for
  // narrow screens to get their rules. An ordinary rule such as the one for .card has to be gone
  // from there once it is inlined.
  EXPECT_TRUE(Contains(out.html, "@media only screen and (max-width: 600px)"));
  EXPECT_FALSE(Contains(out.html, ".card { max-width"));
  EXPECT_TRUE(Contains(out.html, "font-size: 48px")) << out.html;
}

TEST(EmailTemplatesTest, UntrustedFieldsAreEscaped) {
  Renderer renderer = Load();
  EmailContext ctx = email::SampleContext("welcome");
  // Carries angle brackets, an ampersand and both kinds of quotes. The HTML must hold them as
  // entities, where < becomes &lt;, while the plain text must give back the exact characters,
  // followed by the template's own exclamation mark.
  ctx.name = R"x(<img src=x onerror="alert(1)"> & 'Bob')x";
  Result<RenderedEmail> out = renderer.Render("welcome", ctx);
  ASSERT_TRUE(out);
  EXPECT_FALSE(Contains(out->html, "<img src=x")) << out->html;
  EXPECT_TRUE(Contains(out->html, "Welcome to Korvane, &lt;img src=x onerror=")) << out->html;
  EXPECT_TRUE(Contains(out->plain_text, R"x(Welcome to Korvane, <img src=x onerror="alert(1)"> & 'Bob'!)x"))
      << out->plain_text;

  // A support address is text, not a trusted URL: a script URL in it stays
  // inside the mail link.
  BrandConfig brand = Brand();
  brand.support_email = "javascript:alert(1)";
  Renderer hostile = Load(brand);
  Result<RenderedEmail> footer = hostile.Render("login_otp", email::SampleContext("login_otp"));
  ASSERT_TRUE(footer);
  // The brackets are percent-encoded, ( to %28 and ) to %29, but the colon stays. What decides is
  // the prefix: the link's scheme is mailto, and the rest is only its address.
  EXPECT_TRUE(Contains(footer->html, "href=\"mailto:javascript:alert%281%29\"")) << footer->html;
  EXPECT_FALSE(Contains(footer->html, "href=\"javascript:"));
}

TEST(EmailTemplatesTest, UnknownPurposeFails) {
  Renderer renderer = Load();
  // The empty context does not matter here: the error must name the purpose, not a missing field.
  Result<RenderedEmail> out = renderer.Render("nope", {});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "unknown email purpose \"nope\"");
}

TEST(EmailPreviewTest, ListsAndRendersEveryPurpose) {
  // The handler and the loop below share this renderer, so the purposes expected in the list are
  // exactly those the handler can render.
  auto renderer = std::make_shared<const Renderer>(Load());
  email::DevHandler handler(renderer);

  http::Request list_request;
  http::testing::ResponseRecorder list;
  handler.List(list, list_request);
  EXPECT_EQ(list.Code(), 200);
  EXPECT_EQ(list.Header().Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(Contains(list.Body(), "<title>Email Templates \u2014 Dev Preview</title>"));
  EXPECT_TRUE(Contains(list.Body(), "Development preview \u2014 not visible in production."));
  for (const std::string& purpose : renderer->Purposes()) {
    EXPECT_TRUE(Contains(list.Body(), "href=\"/dev/emails/" + purpose + "\"")) << purpose;

    http::Request request;
    // No router runs in the test, so the path parameter that would come from /dev/emails/<purpose>
    // is set by hand.
    request.params = {{"purpose", purpose}};
    http::testing::ResponseRecorder preview;
    handler.Preview(preview, request);
    EXPECT_EQ(preview.Code(), 200) << purpose;
    EXPECT_EQ(preview.Header().Get("Content-Type"), "text/html; charset=utf-8");
    // Part of the footer sentence common to the templates; it shows that the body is a rendered
    // e-mail and not just some page with status 200.
    EXPECT_TRUE(Contains(preview.Body(), "You received this email because")) << purpose;
  }

  http::Request unknown;
  unknown.params = {{"purpose", "nope"}};
  http::testing::ResponseRecorder failed;
  handler.Preview(failed, unknown);
  EXPECT_EQ(failed.Code(), 500);
  // The handler puts `render "nope": ` before the renderer's own message and ends the body with a
  // line break.
  EXPECT_EQ(failed.Body(), "render \"nope\": unknown email purpose \"nope\"\n");
}

}  // namespace
}  // namespace korvane::emailtemplates

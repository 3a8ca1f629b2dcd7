/*
 * Serves an HTML index of the renderer's purposes and a preview page for each one. Preview takes
 * the purpose from the path, gets made-up data for it from SampleContext and hands both to the
 * renderer. List turns the same renderer's purposes into links to those previews. Both send their
 * pages through WriteHTML.
 */
#include "pkg/email/dev_handler.h"

#include <fmt/format.h>

#include "pkg/email/code_context.h"
#include "pkg/html/escape.h"
#include "pkg/http/plain_text.h"

namespace korvane::email {
namespace {

// No trailing slash, since the paths appended below start with one.
constexpr std::string_view kSampleSite = "https://app.example.com";
constexpr std::string_view kSampleToken = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kSampleCode = "482913";

void WriteHTML(http::ResponseWriter& w, std::string_view html) {
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(200);
  w.Write(html);
}

}  // namespace

EmailContext SampleContext(std::string_view purpose) {
  if (purpose == "welcome") {
    EmailContext ctx;
    ctx.action_url = fmt::format("{}/dashboard", kSampleSite);
    ctx.button_text = "Get Started \u2192";
    ctx.name = "Vessa";
    return ctx;
  }
  if (purpose == "magic_link" || purpose == "password_reset") {
    std::string_view path = purpose == "magic_link" ? "/auth/verify" : "/auth/reset";
    // The token goes in twice, as the code itself and inside the link, so both show the same
    // value.
    return CodeContext(purpose, kSampleToken, fmt::format("{}{}?token={}", kSampleSite, path, kSampleToken));
  }
  if (purpose == "login_otp" || purpose == "email_verify") return CodeContext(purpose, kSampleCode, "");
  // An unlisted purpose is not an error here; Preview still passes it to Render, which decides.
  return EmailContext{};
}

void DevHandler::List(http::ResponseWriter& w, http::Request&) const {
  std::string items;
  for (const std::string& purpose : renderer_->Purposes()) {
    // One escaped copy serves both the href and the link text, which is why the format uses {0}
    // twice.
    std::string escaped = html::Escape(purpose);
    items += fmt::format(
        "    <li><a href=\"/dev/emails/{0}\"><span class=\"badge\">preview</span> {0}</a></li>\n", escaped);
  }
  // Doubled braces come out as single ones in the CSS; the lone {} before the end of the list
  // takes the items.
  WriteHTML(w, fmt::format(R"(<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <title>Email Templates — Dev Preview</title>
  <style>
    body {{ font-family: -apple-system, "Segoe UI", Roboto, sans-serif; max-width: 640px; margin: 40px auto; padding: 0 16px; color: #111827; }}
    .hint {{ color: #6b7280; }}
    ul {{ list-style: none; padding: 0; }}
    li {{ margin: 8px 0; }}
    a {{ color: #4f46e5; text-decoration: none; }}
    .badge {{ display: inline-block; font-size: 12px; background: #eef2ff; color: #4338ca; border-radius: 4px; padding: 2px 6px; margin-right: 8px; }}
  </style>
</head>
<body>
  <h1>Email Templates</h1>
  <p class="hint">Development preview — not visible in production.</p>
  <ul>
{}  </ul>
</body>
</html>
)",
                           items));
}

void DevHandler::Preview(http::ResponseWriter& w, http::Request& r) const {
  std::string_view purpose = r.PathValue("purpose");
  Result<RenderedEmail> rendered = renderer_->Render(purpose, SampleContext(purpose));
  if (!rendered) {
    http::WritePlainText(w, 500, fmt::format("render {:?}: {}", purpose, rendered.error().message()));
    return;
  }
  WriteHTML(w, rendered->html);
}

}  // namespace korvane::email

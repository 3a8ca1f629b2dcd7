// The e-mail renderer: loads a template set once at start-up and turns a
// purpose ("login_otp", ...) and a per-message context into a subject, an
// HTML body with its CSS inlined, a plain-text alternative and a preheader.
//
// A template set is a folder holding five shared partials ("_layout.html",
// "_header.html", "_footer.html", "_button.html", "_code_box.html") and one
// folder per purpose with "meta.yaml" (purpose, category, subject,
// preheader; subject and preheader are plain-text templates) and
// "body.html" (template "body"). Every template is parsed and tried at load,
// so a syntax error, an unknown field or a value in an unsafe place stops
// start-up with the file and line instead of producing a broken e-mail.
//
// A Renderer is immutable after loading and safe to share between threads.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/email/template.h"
#include "pkg/embed/file_set.h"
#include "pkg/errors/error.h"

namespace korvane::email {

inline constexpr std::string_view kDefaultPrimaryColor = "#6366f1";
inline constexpr std::string_view kDefaultTextColor = "#111827";

// The brand shown in every e-mail. Empty colours take the defaults above.
struct BrandConfig {
  std::string app_name{};
  std::string app_url{};
  std::string support_email{};
  std::string logo_url{};
  std::string primary_color{};
  std::string text_color{};
};

// The values a template can show. URL fields (app_url, logo_url, action_url)
// and CSS fields (the colours) are trusted: the service builds them itself,
// so they are not filtered. Every other field is escaped for its place.
struct EmailContext {
  std::string app_name{};
  std::string app_url{};
  std::string support_email{};
  std::string logo_url{};
  std::string primary_color{};
  std::string text_color{};
  std::string preheader{};
  std::string code{};
  int expires_in = 0;  // minutes
  std::string purpose{};  // a short phrase such as "sign in"
  std::string action_url{};
  std::string button_text{};
  std::string name{};
};

struct TemplateMeta {
  std::string purpose{};
  std::string category{};
  std::string subject{};    // plain-text template
  std::string preheader{};  // plain-text template
};

struct RenderedEmail {
  std::string subject{};
  std::string html{};
  std::string plain_text{};
  std::string preheader{};
  Error css_inline_err{};  // the inlining failure; the HTML is then un-inlined
};

class Renderer {
 public:
  // Renders `purpose` with the brand fields of `ctx` replaced by the
  // renderer's brand. Fails for an unknown purpose ("unknown email purpose
  // \"x\"") and when the HTML template fails ("execute email template x:
  // ..."). A subject or preheader that fails comes out as its source text.
  Result<RenderedEmail> Render(std::string_view purpose, const EmailContext& ctx) const;

  // The loaded purposes, sorted.
  std::vector<std::string> Purposes() const;

  const BrandConfig& brand() const { return brand_; }

 private:
  friend Result<Renderer> NewRendererFromFS(const embed::FileSet& fs, std::string_view dir, BrandConfig brand);

  struct Purpose {
    TemplateMeta meta;
    TemplateSet html;
    TemplateSet subject;
    TemplateSet preheader;
  };

  std::map<std::string, Purpose, std::less<>> templates_;
  BrandConfig brand_;
};

// Loads the template set in folder `dir` of `fs`. Errors name the file:
// "read email partial _layout.html: ...", "read email template directory:
// ...", "read meta.yaml for login_otp: ...", "parse meta.yaml for
// login_otp: ...", "read body.html for login_otp: ...", "parse template for
// login_otp: login_otp/body.html:3: unknown field .Nmae".
Result<Renderer> NewRendererFromFS(const embed::FileSet& fs, std::string_view dir, BrandConfig brand);

// The template data of a context, with each field's trust.
Data ToData(const EmailContext& ctx);

}  // namespace korvane::email

/*
 * Loads a folder of e-mail templates into a Renderer and renders single messages from it. Loading
 * parses the shared partials once, gives each purpose its own copy to add a body to, and runs the
 * resulting HTML template with two trial contexts. Rendering fills in the brand, runs the
 * preheader first because the HTML may show it, then the HTML, the CSS inlining and the subject,
 * and derives the plain text from the final HTML. Field names, their values and the names of the
 * text templates each appear in two places that must agree.
 */
#include "pkg/email/renderer.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <array>

#include "pkg/email/inline_css.h"
#include "pkg/email/plain_text.h"

namespace korvane::email {
namespace {

// Parsed in this order into one set, so when two partials define the same template, the error
// names the later file.
constexpr std::array<std::string_view, 5> kPartials = {"_layout.html", "_header.html", "_footer.html",
                                                       "_button.html", "_code_box.html"};

// Must hold the same names as ToData. A name missing here is refused as unknown at parsing; one
// missing there parses but fails when a template reaches it.
const std::set<std::string, std::less<>>& FieldNames() {
  static const std::set<std::string, std::less<>> kNames = {
      "AppName", "AppURL", "SupportEmail", "LogoURL", "PrimaryColor", "TextColor", "Preheader",
      "Code", "ExpiresIn", "Purpose", "ActionURL", "ButtonText", "Name"};
  return kNames;
}

// An empty string counts as not set, so {{if .Name}} takes its else branch for it. The trust goes
// to the HTML escaper and plays no part in text mode.
Value Text(const std::string& s) { return Value{.text = s, .trust = Trust::kText, .set = !s.empty()}; }
Value URL(const std::string& s) { return Value{.text = s, .trust = Trust::kURL, .set = !s.empty()}; }
Value CSS(const std::string& s) { return Value{.text = s, .trust = Trust::kCSS, .set = !s.empty()}; }

// Join("t", "x") gives "t/x", while Join(".", "x") gives plain "x".
std::string Join(std::string_view dir, std::string_view name) {
  if (dir.empty() || dir == ".") return std::string(name);
  return fmt::format("{}/{}", dir, name);
}

Result<TemplateMeta> ParseMeta(std::string_view text) {
  // yaml-cpp reports broken syntax, and a list or mapping where a string is wanted, by throwing;
  // the handler below turns both into an Error.
  try {
    YAML::Node root = YAML::Load(std::string(text));
    // An empty file loads as a null node and ends here too.
    if (!root.IsMap()) return Fail(errors::New("meta.yaml is not a mapping"));
    TemplateMeta meta;
    auto read = [&](const char* key, std::string& out) {
      // A missing key leaves the field empty and is not an error.
      if (root[key]) out = root[key].as<std::string>();
    };
    read("purpose", meta.purpose);
    read("category", meta.category);
    read("subject", meta.subject);
    read("preheader", meta.preheader);
    return meta;
  } catch (const std::exception& e) {
    return Fail(errors::New(e.what()));
  }
}

// A plain-text template of one source text, named after where it came from.
Result<TemplateSet> ParseText(const std::string& name, std::string_view source) {
  TemplateSet set(FieldNames());
  if (Error err = set.Parse(name, source)) return Fail(err);
  return set;
}

// The name must be the one given to ParseText, since text outside any define is stored under its
// file name. With another name the lookup fails and the source comes out unrendered.
std::string RunText(const TemplateSet& set, std::string_view name, std::string_view source, const Data& data) {
  if (!set.Has(name)) return std::string(source);  // an empty or blank source
  Result<std::string> out = set.Execute(name, data, Mode::kText);
  return out ? *out : std::string(source);
}

// Contexts that take every branch of the templates between them, so that a
// value in an unsafe place is found at load rather than in a live e-mail.
std::array<EmailContext, 2> TrialContexts() {
  // Sets all fields, so that each {{if}} takes its first branch; the empty context beside it
  // leaves all unset, a zero expires_in included.
  EmailContext full{.app_name = "App", .app_url = "https://example.com", .support_email = "help@example.com",
                    .logo_url = "https://example.com/logo.png", .primary_color = "#000000", .text_color = "#000000",
                    .preheader = "Preheader", .code = "123456", .expires_in = 10, .purpose = "sign in",
                    .action_url = "https://example.com/a?b=c", .button_text = "Go", .name = "Name"};
  return {full, EmailContext{}};
}

}  // namespace

// A zero ExpiresIn is unset for {{if}}, but its text is still "0" when a template inserts it
// without asking.
Data ToData(const EmailContext& ctx) {
  return Data{
      {"AppName", Text(ctx.app_name)},
      {"AppURL", URL(ctx.app_url)},
      {"SupportEmail", Text(ctx.support_email)},
      {"LogoURL", URL(ctx.logo_url)},
      {"PrimaryColor", CSS(ctx.primary_color)},
      {"TextColor", CSS(ctx.text_color)},
      {"Preheader", Text(ctx.preheader)},
      {"Code", Text(ctx.code)},
      {"ExpiresIn", Value{.text = std::to_string(ctx.expires_in), .set = ctx.expires_in != 0}},
      {"Purpose", Text(ctx.purpose)},
      {"ActionURL", URL(ctx.action_url)},
      {"ButtonText", Text(ctx.button_text)},
      {"Name", Text(ctx.name)},
  };
}

Result<Renderer> NewRendererFromFS(const embed::FileSet& fs, std::string_view dir, BrandConfig brand) {
  TemplateSet partials(FieldNames());
  for (std::string_view partial : kPartials) {
    Result<std::string_view> text = fs.Read(Join(dir, partial));
    // The doubled braces survive this fmt::format call as a single pair, which errors::Wrap then
    // fills with the cause: "read email partial _layout.html: {}".
    if (!text) return Fail(errors::Wrap(fmt::format("read email partial {}: {{}}", partial), text.error()));
    if (Error err = partials.Parse(partial, *text)) {
      return Fail(errors::Wrap(fmt::format("parse email partial {}: {{}}", partial), err));
    }
  }

  if (brand.primary_color.empty()) brand.primary_color = kDefaultPrimaryColor;
  if (brand.text_color.empty()) brand.text_color = kDefaultTextColor;

  Result<std::vector<embed::DirEntry>> entries = fs.List(dir);
  if (!entries) return Fail(errors::Wrap("read email template directory: {}", entries.error()));

  Renderer renderer;
  renderer.brand_ = std::move(brand);
  for (const embed::DirEntry& entry : *entries) {
    // Plain files and names with a leading underscore are not purposes, which also skips the
    // partials.
    if (!entry.is_dir || entry.name.starts_with('_')) continue;
    const std::string& name = entry.name;
    std::string folder = Join(dir, name);

    Result<std::string_view> meta_text = fs.Read(folder + "/meta.yaml");
    if (!meta_text) return Fail(errors::Wrap(fmt::format("read meta.yaml for {}: {{}}", name), meta_text.error()));
    Result<TemplateMeta> meta = ParseMeta(*meta_text);
    if (!meta) return Fail(errors::Wrap(fmt::format("parse meta.yaml for {}: {{}}", name), meta.error()));
    // The name becomes the prefix of error messages, as in "x/meta.yaml:subject:1: unknown field
    // .Subjcet".
    Result<TemplateSet> subject = ParseText(name + "/meta.yaml:subject", meta->subject);
    if (!subject) return Fail(errors::Wrap(fmt::format("parse meta.yaml for {}: {{}}", name), subject.error()));
    Result<TemplateSet> preheader = ParseText(name + "/meta.yaml:preheader", meta->preheader);
    if (!preheader) return Fail(errors::Wrap(fmt::format("parse meta.yaml for {}: {{}}", name), preheader.error()));

    Result<std::string_view> body = fs.Read(folder + "/body.html");
    if (!body) return Fail(errors::Wrap(fmt::format("read body.html for {}: {{}}", name), body.error()));
    // Each purpose needs its own copy, because the bodies all define "body" and a set refuses a
    // second definition of a name.
    TemplateSet html = partials;
    Error err = html.Parse(name + "/body.html", *body);
    // Possible only now: the layout calls "body", which does not exist until the purpose's file
    // has been parsed.
    if (!err) err = html.Check();
    if (!err && !html.Has("layout")) err = errors::New("no template \"layout\"");
    for (const EmailContext& trial : TrialContexts()) {
      // Keeps the first error, whether from parsing, from the checks or from the first trial.
      if (err) break;
      if (auto out = html.Execute("layout", ToData(trial), Mode::kHTML); !out) err = out.error();
    }
    if (err) return Fail(errors::Wrap(fmt::format("parse template for {}: {{}}", name), err));

    renderer.templates_.emplace(name, Renderer::Purpose{.meta = std::move(*meta),
                                                        .html = std::move(html),
                                                        .subject = std::move(*subject),
                                                        .preheader = std::move(*preheader)});
  }
  return renderer;
}

Result<RenderedEmail> Renderer::Render(std::string_view purpose, const EmailContext& ctx) const {
  auto it = templates_.find(purpose);
  if (it == templates_.end()) return Fail(errors::New(fmt::format("unknown email purpose {:?}", purpose)));
  const Purpose& tmpl = it->second;
  const std::string& name = it->first;

  // Whatever the caller put into the brand fields is overwritten; the message fields are kept.
  EmailContext filled = ctx;
  filled.app_name = brand_.app_name;
  filled.app_url = brand_.app_url;
  filled.support_email = brand_.support_email;
  filled.logo_url = brand_.logo_url;
  filled.primary_color = brand_.primary_color;
  filled.text_color = brand_.text_color;

  RenderedEmail out;
  Data data = ToData(filled);
  // While this template runs, .Preheader still has the caller's value. From the next statement on,
  // the HTML and the subject see the rendered text instead, escaped like other plain text.
  out.preheader = RunText(tmpl.preheader, name + "/meta.yaml:preheader", tmpl.meta.preheader, data);
  data["Preheader"] = Text(out.preheader);

  Result<std::string> html = tmpl.html.Execute("layout", data, Mode::kHTML);
  if (!html) return Fail(errors::Wrap(fmt::format("execute email template {}: {{}}", name), html.error()));
  Result<std::string> inlined = InlineCSS(*html);
  // A failed inlining does not fail the message: the HTML goes out with its style elements, and
  // the error is handed to the caller beside it.
  if (inlined) {
    out.html = std::move(*inlined);
  } else {
    out.html = std::move(*html);
    out.css_inline_err = inlined.error();
  }
  out.subject = RunText(tmpl.subject, name + "/meta.yaml:subject", tmpl.meta.subject, data);
  // Has to come after out.html is filled, on either path above.
  out.plain_text = HTMLToPlainText(out.html);
  return out;
}

std::vector<std::string> Renderer::Purposes() const {
  std::vector<std::string> out;
  // The map is ordered by name, which gives the sorted result.
  for (const auto& [name, _] : templates_) out.push_back(name);
  return out;
}

}  // namespace korvane::email

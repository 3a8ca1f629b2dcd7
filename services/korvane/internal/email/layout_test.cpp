// Looks at the e-mails as a reader's mail app would: every purpose's
// preview is drawn by headless Chromium at 600 px (a desktop reading pane)
// and 375 px (a phone) wide, saved as PNG, and measured: the card, the code
// box and the button must sit inside the page and the card, and the code
// and the button label must each stay on one line.
//
// Runs only where /usr/bin/chromium exists (scripts/install-deps installs
// it) and skips elsewhere. With KORVANE_EMAIL_SCREENSHOTS set to a folder,
// the PNGs are kept there ("<purpose>-<width>.png").
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/email/dev_handler.h"
#include "pkg/email/renderer.h"
#include "pkg/html/escape.h"
#include "services/korvane/internal/email/template_fs.h"
#include "test/support/chromium.h"

namespace korvane::emailtemplates {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using testsupport::kChromium;
constexpr int kWidths[] = {600, 375};

// Flags for a machine without network, display or session bus.
constexpr const char* kFlags =
    "--headless --no-sandbox --disable-gpu --no-first-run --no-default-browser-check --disable-extensions "
    "--disable-background-networking --disable-component-update --disable-sync --disable-default-apps "
    "--disable-domain-reliability --disable-breakpad --hide-scrollbars --force-device-scale-factor=1 "
    "--host-resolver-rules=\"MAP * ~NOTFOUND\"";

// Measures the e-mail inside each iframe once everything has loaded and
// writes the figures into the page, where --dump-dom shows them.
constexpr const char* kMeasure = R"(<script>
function box(doc, sel) {
  var e = doc.querySelector(sel);
  if (!e) return null;
  var r = e.getBoundingClientRect(), s = doc.defaultView.getComputedStyle(e);
  return {left: r.left, right: r.right, height: r.height, scrollWidth: e.scrollWidth, clientWidth: e.clientWidth,
          lineHeight: parseFloat(s.lineHeight), paddingY: parseFloat(s.paddingTop) + parseFloat(s.paddingBottom)};
}
window.addEventListener('load', function () {
  var out = {};
  document.querySelectorAll('iframe').forEach(function (f) {
    var doc = f.contentDocument;
    out[f.id] = {width: f.contentWindow.innerWidth, scrollWidth: doc.documentElement.scrollWidth,
                 card: box(doc, '.card'), codeBox: box(doc, '.code-box'), code: box(doc, '.code'),
                 button: box(doc, '.button')};
  });
  var pre = document.createElement('pre');
  pre.id = 'layout';
  pre.textContent = JSON.stringify(out);
  document.body.appendChild(pre);
});
</script>)";

class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kChromium, X_OK) != 0) GTEST_SKIP() << "no Chromium at " << kChromium;
    char pattern[] = "/tmp/korvane-email-layout-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const char* keep = std::getenv("KORVANE_EMAIL_SCREENSHOTS");
    shots_ = keep != nullptr && *keep != '\0' ? fs::path(keep) : dir_;
    fs::create_directories(shots_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Runs Chromium with `args` and returns its standard output.
  std::string Chromium(const std::string& args) {
    std::string command = std::string(kChromium) + " " + kFlags + " --user-data-dir=" + (dir_ / "profile").string() +
                          " " + args + " 2>" + (dir_ / "stderr.log").string();
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
      pclose(pipe);
    }
    return out;
  }

  static void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  // The width and height in a PNG's header, {0, 0} when it is not a PNG.
  static std::pair<int, int> PNGSize(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(24, '\0');
    if (!in.read(head.data(), 24) || head.substr(1, 3) != "PNG") return {0, 0};
    auto be32 = [&](size_t at) {
      return (static_cast<unsigned char>(head[at]) << 24) | (static_cast<unsigned char>(head[at + 1]) << 16) |
             (static_cast<unsigned char>(head[at + 2]) << 8) | static_cast<unsigned char>(head[at + 3]);
    };
    return {be32(16), be32(20)};
  }

  fs::path dir_;
  fs::path shots_;
};

// The box lies within [left, right] (half a pixel of rounding allowed).
void ExpectInside(const json& inner, const json& outer, const std::string& what) {
  EXPECT_GE(inner["left"].get<double>() + 0.5, outer["left"].get<double>()) << what;
  EXPECT_LE(inner["right"].get<double>() - 0.5, outer["right"].get<double>()) << what;
}

// Its text takes one line: the content height is below one and a half lines.
void ExpectOneLine(const json& box, const std::string& what) {
  double content = box["height"].get<double>() - box["paddingY"].get<double>();
  EXPECT_LT(content, 1.5 * box["lineHeight"].get<double>()) << what;
}

TEST_F(LayoutTest, EveryPurposeIsIntactAtDesktopAndPhoneWidths) {
  Result<email::Renderer> renderer = email::NewRendererFromFS(
      TemplateFS(), "templates",
      {.app_name = "Korvane", .app_url = "https://app.korvane.test", .support_email = "support@korvane.test"});
  ASSERT_TRUE(renderer) << renderer.error().message();

  std::string frames;
  for (const std::string& purpose : renderer->Purposes()) {
    Result<email::RenderedEmail> out = renderer->Render(purpose, email::SampleContext(purpose));
    ASSERT_TRUE(out) << out.error().message();
    fs::path page = dir_ / (purpose + ".html");
    Write(page, out->html);
    for (int width : kWidths) {
      std::string id = purpose + "-" + std::to_string(width);
      frames += "<iframe id=\"" + id + "\" style=\"border:0;display:block;width:" + std::to_string(width) +
                "px;height:1200px\" srcdoc=\"" + html::Escape(out->html) + "\"></iframe>\n";
      fs::path png = shots_ / (id + ".png");
      Chromium("--window-size=" + std::to_string(width) + ",1000 --screenshot=" + png.string() + " file://" +
               page.string());
      EXPECT_EQ(PNGSize(png), std::make_pair(width, 1000)) << id;
    }
  }

  fs::path harness = dir_ / "harness.html";
  Write(harness, "<!DOCTYPE html><html><body style=\"margin:0\">\n" + frames + kMeasure + "</body></html>");
  std::string dom = Chromium("--window-size=800,1000 --virtual-time-budget=5000 --dump-dom file://" + harness.string());
  size_t start = dom.find("<pre id=\"layout\">");
  size_t end = dom.find("</pre>", start);
  ASSERT_NE(start, std::string::npos) << dom.substr(0, 2000);
  json layout = json::parse(dom.substr(start + 17, end - start - 17), nullptr, false);
  ASSERT_TRUE(layout.is_object()) << dom.substr(start, 2000);

  for (const std::string& purpose : renderer->Purposes()) {
    bool has_code = purpose == "login_otp" || purpose == "email_verify";
    bool has_button = purpose == "magic_link" || purpose == "password_reset" || purpose == "welcome";
    for (int width : kWidths) {
      std::string id = purpose + "-" + std::to_string(width);
      const json& m = layout[id];
      ASSERT_TRUE(m.is_object()) << id;
      EXPECT_EQ(m["width"], width) << id;
      EXPECT_LE(m["scrollWidth"].get<int>(), width) << id << ": the page scrolls sideways";
      json page = {{"left", 0}, {"right", width}};
      const json& card = m["card"];
      ASSERT_TRUE(card.is_object()) << id;
      ExpectInside(card, page, id + ": card");
      EXPECT_LE(card["scrollWidth"].get<int>(), card["clientWidth"].get<int>()) << id << ": content wider than the card";
      EXPECT_GT(card["right"].get<double>() - card["left"].get<double>(), width * 0.8) << id << ": card too narrow";

      ASSERT_EQ(m["codeBox"].is_object(), has_code) << id;
      if (has_code) {
        ExpectInside(m["codeBox"], card, id + ": code box");
        ExpectInside(m["code"], m["codeBox"], id + ": code");
        ExpectOneLine(m["code"], id + ": code");
      }
      ASSERT_EQ(m["button"].is_object(), has_button) << id;
      if (has_button) {
        ExpectInside(m["button"], card, id + ": button");
        ExpectOneLine(m["button"], id + ": button");
      }
    }
  }
}

}  // namespace
}  // namespace korvane::emailtemplates

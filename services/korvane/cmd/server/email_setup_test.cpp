/*
 * Checks sender selection through the real renderer and sender types, with a memory sink capturing
 * what start-up logs. The table covers the four combinations of URL and key; a separate test
 * covers a URL that the client rejects. Loading comes before choosing, and the expected order of
 * log lines relies on that.
 */
#include "services/korvane/cmd/server/email_setup.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/logging/sinks.h"
#include "services/korvane/internal/adapter/email/log_sender.h"
#include "services/korvane/internal/adapter/email/notify_sender.h"

namespace korvane::cmd {
namespace {

TEST(EmailSetupTest, ChoosesTheSenderBySettings) {
  struct Case {
    const char* name;
    std::string url;
    std::string key;
    bool notify;
    const char* level;
    const char* message;
  };
  const Case cases[] = {
      {"both set", "https://notify.example.com", "nk_live_secret", true, "INFO", "email sender initialized (notify)"},
      {"key missing", "https://notify.example.com", "", false, "WARN",
       "email sender in log-only mode (NOTIFY_API_KEY not set)"},
      {"neither", "", "", false, "INFO", "email sender initialized (log-only dev mode)"},
      {"key only", "", "nk_live_secret", false, "INFO", "email sender initialized (log-only dev mode)"},
  };
  for (const Case& c : cases) {
    // A fresh sink for each case, so the line count below starts from zero.
    auto sink = std::make_shared<logging::MemorySink>();
    logging::Config log_config;
    log_config.output = sink;
    logging::Logger logger = logging::New(log_config);
    svcconfig::Config cfg;
    cfg.app_name = "Korvane";
    cfg.notify_url = c.url;
    cfg.notify_api_key = c.key;
    cfg.notify_host = "mail.example.com";

    Result<std::shared_ptr<const email::Renderer>> renderer = LoadEmailRenderer(cfg, logger);
    ASSERT_TRUE(renderer) << renderer.error().message();
    Result<std::shared_ptr<port::EmailSender>> sender = ChooseEmailSender(cfg, *renderer, logger);
    ASSERT_TRUE(sender) << c.name;
    // The concrete type is tested from both sides: the expected sender must match and the other
    // must not.
    EXPECT_EQ(dynamic_cast<adapter::email::NotifySender*>(sender->get()) != nullptr, c.notify) << c.name;
    EXPECT_EQ(dynamic_cast<adapter::email::LogSender*>(sender->get()) != nullptr, !c.notify) << c.name;

    std::vector<std::string> lines = sink->Lines();
    // Asserted rather than expected, because the indexing below would run past the end if a line
    // were missing.
    ASSERT_EQ(lines.size(), 2u) << c.name;
    nlohmann::json loaded = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(loaded["msg"], "email renderer loaded");
    // The number of purposes in the compiled-in templates; adding or removing one has to change
    // this value.
    EXPECT_EQ(loaded["templates"], 5);
    nlohmann::json chosen = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(chosen["level"], c.level) << c.name;
    EXPECT_EQ(chosen["msg"], c.message) << c.name;
    if (c.notify) {
      EXPECT_EQ(chosen["url"], c.url);
      EXPECT_EQ(chosen["host"], "mail.example.com");
    }
    // Matters in the key-only case as well, where the key is set but the log-only sender is
    // chosen.
    EXPECT_EQ(sink->Text().find("nk_live_secret"), std::string::npos) << "the key reached the log";
  }
}

TEST(EmailSetupTest, AMalformedNotifyURLFails) {
  svcconfig::Config cfg;
  cfg.notify_url = "notify.example.com";
  // The key must be non-empty: without it the log-only sender would be returned and the URL never
  // examined.
  cfg.notify_api_key = "k";
  auto renderer = LoadEmailRenderer(cfg, logging::Logger());
  ASSERT_TRUE(renderer);
  Result<std::shared_ptr<port::EmailSender>> sender = ChooseEmailSender(cfg, *renderer, logging::Logger());
  ASSERT_FALSE(sender);
  EXPECT_TRUE(sender.error().message().starts_with("invalid configuration: invalid URL: ")) << sender.error().message();
}

}  // namespace
}  // namespace korvane::cmd

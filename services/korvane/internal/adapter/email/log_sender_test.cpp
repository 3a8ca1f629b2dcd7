/*
 * Checks what the log-only sender writes, by pointing a logger at a memory sink and parsing the
 * single JSON record that one send leaves behind. The same send runs with code logging on and with
 * default options, and the two records are compared.
 */
#include "services/korvane/internal/adapter/email/log_sender.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/logging/sinks.h"

namespace korvane::adapter::email {
namespace {

nlohmann::json SendAndReadLog(LogSenderOptions options) {
  auto sink = std::make_shared<logging::MemorySink>();
  logging::Config config;
  config.level = logging::Level::Debug;
  config.output = sink;
  LogSender sender(logging::New(config), options);
  EXPECT_FALSE(sender.SendAuthCode(Context(), "a@example.com", "123456", domain::kPurposeLoginOTP));
  auto lines = sink->Lines();
  EXPECT_EQ(lines.size(), 1u);
  // The size check above does not stop the function, so an empty log yields a null JSON value
  // instead of reading lines[0].
  return lines.empty() ? nlohmann::json() : nlohmann::json::parse(lines[0]);
}

TEST(LogSenderTest, LogsTheCodeOnlyInDevelopment) {
  nlohmann::json development = SendAndReadLog({.log_codes = true});
  EXPECT_EQ(development["level"], "WARN");
  EXPECT_EQ(development["msg"], "DEV MODE \u2014 email not sent, code logged");
  EXPECT_EQ(development["component"], "EmailSender");
  EXPECT_EQ(development["to"], "a@example.com");
  EXPECT_EQ(development["purpose"], "login_otp");
  EXPECT_EQ(development["code"], "123456");

  nlohmann::json elsewhere = SendAndReadLog({});
  EXPECT_EQ(elsewhere["msg"], development["msg"]);
  EXPECT_EQ(elsewhere["to"], "a@example.com");
  EXPECT_FALSE(elsewhere.contains("code"));
  // Searching the whole record also catches a code that slipped into another field.
  EXPECT_EQ(elsewhere.dump().find("123456"), std::string::npos);
}

}  // namespace
}  // namespace korvane::adapter::email

#include "services/korvane/internal/adapter/email/log_sender.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/logging/sinks.h"

namespace korvane::adapter::email {
namespace {

TEST(LogSenderTest, LogsTheCodeAsAWarning) {
  auto sink = std::make_shared<logging::MemorySink>();
  logging::Config config;
  config.level = logging::Level::Debug;
  config.output = sink;
  LogSender sender(logging::New(config));
  ASSERT_FALSE(sender.SendAuthCode(Context(), "a@example.com", "123456", domain::kPurposeLoginOTP));

  auto lines = sink->Lines();
  ASSERT_EQ(lines.size(), 1u);
  auto record = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(record["level"], "WARN");
  EXPECT_EQ(record["msg"], "DEV MODE \u2014 email not sent, code logged");
  EXPECT_EQ(record["component"], "EmailSender");
  EXPECT_EQ(record["to"], "a@example.com");
  EXPECT_EQ(record["purpose"], "login_otp");
  EXPECT_EQ(record["code"], "123456");
}

}  // namespace
}  // namespace korvane::adapter::email

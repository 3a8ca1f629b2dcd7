// An e-mail sender for development: sends nothing and writes the code to the
// log, the one place where a developer without a mail service can read it.
#pragma once

#include "pkg/logging/logger.h"
#include "services/korvane/internal/port/email_sender.h"

namespace korvane::adapter::email {

class LogSender final : public port::EmailSender {
 public:
  explicit LogSender(const logging::Logger& logger) : logger_(logger.WithComponent("EmailSender")) {}

  // Logs a warning with the recipient, the purpose and the code; never fails.
  Error SendAuthCode(const Context& ctx, std::string_view to, std::string_view code,
                     const domain::AuthCodePurpose& purpose) override;

 private:
  logging::Logger logger_;
};

}  // namespace korvane::adapter::email

// An e-mail sender for when no mail service is configured: sends nothing
// and logs that a code was issued. In development it also writes the code,
// the one place a developer without a mail service can read it; anywhere
// else a code in the log would be a key to the account, so it is left out.
#pragma once

#include "pkg/logging/logger.h"
#include "services/korvane/internal/port/email_sender.h"

namespace korvane::adapter::email {

struct LogSenderOptions {
  bool log_codes = false;  // true only in the development environment
};

class LogSender final : public port::EmailSender {
 public:
  LogSender(const logging::Logger& logger, LogSenderOptions options)
      : logger_(logger.WithComponent("EmailSender")), options_(options) {}

  // Logs a warning with the recipient, the purpose and (when enabled) the
  // code; never fails.
  Error SendAuthCode(const Context& ctx, std::string_view to, std::string_view code,
                     const domain::AuthCodePurpose& purpose) override;

 private:
  logging::Logger logger_;
  LogSenderOptions options_;
};

}  // namespace korvane::adapter::email

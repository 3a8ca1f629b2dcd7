#include "services/korvane/internal/adapter/email/log_sender.h"

namespace korvane::adapter::email {

Error LogSender::SendAuthCode(const Context& ctx, std::string_view to, std::string_view code,
                              const domain::AuthCodePurpose& purpose) {
  // Showing the code is this sender's whole purpose; no other code path logs one.
  logger_.WarnContext(ctx, "DEV MODE \u2014 email not sent, code logged",
                      {{"to", to}, {"purpose", purpose.String()}, {"code", code}});
  return {};
}

}  // namespace korvane::adapter::email

/*
 * Stands in for mail delivery by logging one warning per auth code and returning an empty Error,
 * which callers read as success.
 */
#include "services/korvane/internal/adapter/email/log_sender.h"

namespace korvane::adapter::email {

Error LogSender::SendAuthCode(const Context& ctx, std::string_view to, std::string_view code,
                              const domain::AuthCodePurpose& purpose) {
  constexpr std::string_view kMessage = "DEV MODE \u2014 email not sent, code logged";
  // Both branches log the same message; the code attribute alone differs.
  if (options_.log_codes) {
    logger_.WarnContext(ctx, kMessage, {{"to", to}, {"purpose", purpose.String()}, {"code", code}});
  } else {
    logger_.WarnContext(ctx, kMessage, {{"to", to}, {"purpose", purpose.String()}});
  }
  return {};
}

}  // namespace korvane::adapter::email

// The production e-mail sender: renders the message for the code's purpose
// and submits it to the notification service.
//
// Links in magic-link and reset e-mails point at the front end:
//   <APP_URL>/auth/verify?token=<token>&email=<address>
//   <APP_URL>/auth/reset?token=<token>&email=<address>
// with both query values URL-encoded, because the verification endpoints
// take the address together with the token.
//
// Every submission carries the idempotency key "auth:<to>:<purpose>:<code>",
// so a resubmission of the same code (after a retried request) is a
// duplicate the service can drop. Safe to share between threads.
#pragma once

#include <memory>
#include <string>

#include "pkg/email/renderer.h"
#include "pkg/logging/logger.h"
#include "pkg/notify/client.h"
#include "services/korvane/internal/port/email_sender.h"

namespace korvane::adapter::email {

struct NotifySenderOptions {
  std::string host{};  // NOTIFY_HOST: which of our sending hosts the service uses
  std::string from{};  // NOTIFY_FROM
};

class NotifySender final : public port::EmailSender {
 public:
  // The link base is the renderer's brand address (APP_URL).
  NotifySender(std::shared_ptr<const notify::Client> client, std::shared_ptr<const korvane::email::Renderer> renderer,
               NotifySenderOptions options, const logging::Logger& logger);

  // Fails with "render email <purpose>: ..." when the message cannot be
  // rendered and "send email: ..." when the service refuses it or cannot be
  // reached (after the client's retries); the notify error kinds stay
  // matchable. A CSS inlining failure only logs a warning.
  Error SendAuthCode(const Context& ctx, std::string_view to, std::string_view code,
                     const domain::AuthCodePurpose& purpose) override;

  // The template context for a code of `purpose`.
  korvane::email::EmailContext ContextFor(std::string_view to, std::string_view code,
                                          const domain::AuthCodePurpose& purpose) const;

 private:
  std::shared_ptr<const notify::Client> client_;
  std::shared_ptr<const korvane::email::Renderer> renderer_;
  NotifySenderOptions options_;
  logging::Logger logger_;
};

}  // namespace korvane::adapter::email

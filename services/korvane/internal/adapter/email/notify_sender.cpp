/*
 * Turns an auth code into a rendered e-mail and hands it to the notification client. SendAuthCode
 * asks ContextFor for the template values, renders them, builds the request and submits it; a
 * failure to render or to send is logged, wrapped and returned. The sender changes none of its
 * members after construction.
 */
#include "services/korvane/internal/adapter/email/notify_sender.h"

#include <fmt/format.h>

#include "pkg/email/code_context.h"
#include "pkg/httpclient/json_wire.h"

namespace korvane::adapter::email {
namespace {

std::string Link(std::string_view base, std::string_view path, std::string_view token, std::string_view to) {
  while (base.ends_with('/')) base.remove_suffix(1);
  // Query values are encoded like path segments: everything but unreserved characters.
  return fmt::format("{}{}?token={}&email={}", base, path, httpclient::wire::EscapeSegment(token),
                     httpclient::wire::EscapeSegment(to));
}

}  // namespace

NotifySender::NotifySender(std::shared_ptr<const notify::Client> client,
                           std::shared_ptr<const korvane::email::Renderer> renderer, NotifySenderOptions options,
                           const logging::Logger& logger)
    : client_(std::move(client)),
      renderer_(std::move(renderer)),
      options_(std::move(options)),
      logger_(logger.WithComponent("EmailSender")) {}

korvane::email::EmailContext NotifySender::ContextFor(std::string_view to, std::string_view code,
                                                      const domain::AuthCodePurpose& purpose) const {
  const std::string& app_url = renderer_->brand().app_url;
  std::string link;
  // For the two link purposes the code doubles as the link's token. Any other purpose passes an
  // empty link.
  if (purpose == domain::kPurposeMagicLink) link = Link(app_url, "/auth/verify", code, to);
  if (purpose == domain::kPurposePasswordReset) link = Link(app_url, "/auth/reset", code, to);
  return korvane::email::CodeContext(purpose.String(), code, link);
}

Error NotifySender::SendAuthCode(const Context& ctx, std::string_view to, std::string_view code,
                                 const domain::AuthCodePurpose& purpose) {
  const std::string& name = purpose.String();
  Result<korvane::email::RenderedEmail> rendered = renderer_->Render(name, ContextFor(to, code, purpose));
  if (!rendered) {
    logger_.ErrorContext(ctx, "failed to render email template", {{"purpose", name}, {"error", rendered.error()}});
    // The doubled braces survive this format call as "{}", the slot Wrap fills with the cause:
    // "render email login_otp: {}".
    return errors::Wrap(fmt::format("render email {}: {{}}", name), rendered.error());
  }
  // The e-mail is still usable without inlined styles, so sending goes on.
  if (rendered->css_inline_err) {
    logger_.WarnContext(ctx, "CSS inlining failed for email, styles may be degraded in some clients",
                        {{"purpose", name}, {"error", rendered->css_inline_err}});
  }

  // The key contains the code, so a newly issued code for the same address and purpose gets a key
  // of its own and is not taken for a repeat.
  notify::SendRequest request{
      .to = std::string(to),
      .from = options_.from,
      .content = {.subject = rendered->subject, .html = rendered->html, .text = rendered->plain_text},
      .meta = {.host = options_.host, .category = "critical", .tags = {"auth", name}},
      .options = {.idempotency_key = fmt::format("auth:{}:{}:{}", to, name, code)},
  };
  Result<notify::SendResponse> sent = client_->SendEmail(ctx, request);
  if (!sent) {
    logger_.ErrorContext(ctx, "failed to send email via notify", {{"to", to}, {"purpose", name}, {"error", sent.error()}});
    return errors::Wrap("send email: {}", sent.error());
  }
  // The code is kept out of the attributes, here and in the failure records above.
  logger_.InfoContext(ctx, "email queued via notify", {{"to", to}, {"purpose", name}, {"message_id", sent->message_id}});
  return Error();
}

}  // namespace korvane::adapter::email

#include "services/korvane/internal/adapter/email/notify_sender.h"

#include <fmt/format.h>

namespace korvane::adapter::email {
namespace {

// Percent-encodes all but unreserved characters: one query value.
std::string QueryEscape(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string Link(std::string_view base, std::string_view path, std::string_view token, std::string_view to) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return fmt::format("{}{}?token={}&email={}", base, path, QueryEscape(token), QueryEscape(to));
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
  korvane::email::EmailContext ctx;
  const std::string& app_url = renderer_->brand().app_url;
  if (purpose == domain::kPurposeLoginOTP) {
    ctx.code = code;
    ctx.expires_in = 10;
    ctx.purpose = "sign in";
  } else if (purpose == domain::kPurposeMagicLink) {
    ctx.action_url = Link(app_url, "/auth/verify", code, to);
    ctx.button_text = "Sign In \u2192";
    ctx.expires_in = 15;
  } else if (purpose == domain::kPurposeEmailVerify) {
    ctx.code = code;
    ctx.expires_in = 30;
    ctx.purpose = "verify your email";
  } else if (purpose == domain::kPurposePasswordReset) {
    ctx.action_url = Link(app_url, "/auth/reset", code, to);
    ctx.button_text = "Reset Password \u2192";
    ctx.expires_in = 60;
  } else {
    ctx.code = code;
  }
  return ctx;
}

Error NotifySender::SendAuthCode(const Context& ctx, std::string_view to, std::string_view code,
                                 const domain::AuthCodePurpose& purpose) {
  const std::string& name = purpose.String();
  Result<korvane::email::RenderedEmail> rendered = renderer_->Render(name, ContextFor(to, code, purpose));
  if (!rendered) {
    logger_.ErrorContext(ctx, "failed to render email template", {{"purpose", name}, {"error", rendered.error()}});
    return errors::Wrap(fmt::format("render email {}: {{}}", name), rendered.error());
  }
  if (rendered->css_inline_err) {
    logger_.WarnContext(ctx, "CSS inlining failed for email, styles may be degraded in some clients",
                        {{"purpose", name}, {"error", rendered->css_inline_err}});
  }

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
  logger_.InfoContext(ctx, "email queued via notify", {{"to", to}, {"purpose", name}, {"message_id", sent->message_id}});
  return Error();
}

}  // namespace korvane::adapter::email

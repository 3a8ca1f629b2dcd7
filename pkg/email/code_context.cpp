#include "pkg/email/code_context.h"

namespace korvane::email {

EmailContext CodeContext(std::string_view purpose, std::string_view code, std::string_view link) {
  EmailContext ctx;
  if (purpose == "login_otp") {
    ctx.code = code;
    ctx.expires_in = 10;
    ctx.purpose = "sign in";
  } else if (purpose == "magic_link") {
    ctx.action_url = link;
    ctx.button_text = "Sign In \u2192";
    ctx.expires_in = 15;
  } else if (purpose == "email_verify") {
    ctx.code = code;
    ctx.expires_in = 30;
    ctx.purpose = "verify your email";
  } else if (purpose == "password_reset") {
    ctx.action_url = link;
    ctx.button_text = "Reset Password \u2192";
    ctx.expires_in = 60;
  } else {
    ctx.code = code;
  }
  return ctx;
}

}  // namespace korvane::email

// The template context of an account e-mail that carries a one-time code:
// what the sender fills in and the preview pages show, so both stay alike.
#pragma once

#include <string_view>

#include "pkg/email/renderer.h"

namespace korvane::email {

// For "login_otp" and "email_verify": the code with its lifetime (10 and 30
// minutes) and a short phrase of what it is for. For "magic_link" and
// "password_reset": `link` as the button's target with its label and
// lifetime (15 and 60 minutes). Any other purpose: just the code.
EmailContext CodeContext(std::string_view purpose, std::string_view code, std::string_view link);

}  // namespace korvane::email

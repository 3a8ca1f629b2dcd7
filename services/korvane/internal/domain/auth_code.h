// A one-time code or link token sent by e-mail for sign-in, password reset or
// address verification.
#pragma once

#include <optional>
#include <string>

#include "services/korvane/internal/domain/ids.h"
#include "services/korvane/internal/domain/time.h"

namespace korvane::domain {

struct AuthCode {
  std::string id{};                // "acd_" + 32 hex digits
  std::optional<UserID> user_id{}; // absent when the address had no account
  std::string email{};            // the address the code was sent to
  std::string code{};             // the secret: six digits or 32 hex digits
  AuthCodePurpose purpose{};
  Time expires_at{};
  OptionalTime used_at{};
  std::string ip_address{}; // empty for e-mail verification codes
  Time created_at{};
  int failed_attempts = 0;  // wrong guesses recorded against this code

  // Not used yet and `now` strictly before the expiry.
  bool IsValid(Time now) const { return !used_at && now < expires_at; }
};

}  // namespace korvane::domain

// An account: sign-in address, profile, status and roles.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "services/korvane/internal/domain/ids.h"
#include "services/korvane/internal/domain/time.h"

namespace korvane::domain {

// Limits on user input, enforced by the services.
inline constexpr size_t MaxNameLen = 100;   // display name, bytes after trimming
inline constexpr size_t MaxEmailLen = 254;  // sign-in address, bytes

struct User {
  UserID id{};
  std::string email{};  // unique; stored exactly as given
  bool email_verified = false;
  std::string name{};
  std::string avatar_url{};  // empty or an http/https URL
  UserStatus status{};
  std::vector<std::string> roles{};
  OptionalTime last_login_at{};
  Time created_at{};
  Time updated_at{};
};

// A new, unverified, active user with exactly the role "user", created and
// updated at `now`. It validates nothing: callers validate first.
User NewUser(UserID id, std::string email, std::string name, Time now);

}  // namespace korvane::domain

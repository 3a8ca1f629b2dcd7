/*
 * Builds the starting state of an account in memory; the texts are moved in, and one `now` makes
 * both timestamps equal.
 */
#include "services/korvane/internal/domain/user.h"

#include <utility>

namespace korvane::domain {

User NewUser(UserID id, std::string email, std::string name, Time now) {
  User user;
  user.id = std::move(id);
  user.email = std::move(email);
  user.email_verified = false;
  user.name = std::move(name);
  user.status = kUserActive;
  user.roles = {"user"};
  user.created_at = now;
  user.updated_at = now;
  return user;
}

}  // namespace korvane::domain

// Storage of accounts, their password hashes and their roles.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "services/korvane/internal/domain/user.h"

namespace korvane::port {

// Implementations are safe for concurrent use and hand out copies.
// Addresses are compared exactly (no case folding).
class UserRepository {
 public:
  virtual ~UserRepository() = default;

  // Adds the role unless already held. ErrUserNotFound for an unknown user
  // (the relational store fails on its foreign key instead).
  virtual Error AddRole(const Context& ctx, const domain::UserID& id, std::string_view role) = 0;
  // Stores the user and one role entry per element of roles; ErrDuplicateEmail
  // when the address is taken.
  virtual Error Create(const Context& ctx, const domain::User& user) = 0;
  virtual Result<bool> ExistsByEmail(const Context& ctx, std::string_view email) = 0;
  // ErrUserNotFound when missing; the record carries the current roles.
  virtual Result<domain::User> Get(const Context& ctx, const domain::UserID& id) = 0;
  virtual Result<domain::User> GetByEmail(const Context& ctx, std::string_view email) = 0;
  // The stored hash; "" and no error when the user has no password or is unknown.
  virtual Result<std::string> GetPasswordHash(const Context& ctx, const domain::UserID& id) = 0;
  // Relational: sorted by name, empty for an unknown user. In-memory:
  // ErrUserNotFound for an unknown user.
  virtual Result<std::vector<std::string>> GetRoles(const Context& ctx, const domain::UserID& id) = 0;
  virtual Result<bool> HasPassword(const Context& ctx, const domain::UserID& id) = 0;
  // Removing a role not held is no error.
  virtual Error RemoveRole(const Context& ctx, const domain::UserID& id, std::string_view role) = 0;
  // Stores or replaces the hash.
  virtual Error SetPassword(const Context& ctx, const domain::UserID& id, std::string_view hash) = 0;
  // Removes the hash, so the account no longer signs in by password; no error
  // when it has none. In-memory: ErrUserNotFound for an unknown user.
  // Relational: DELETE FROM user_passwords WHERE user_id = $1.
  virtual Error ClearPassword(const Context& ctx, const domain::UserID& id) = 0;
  // Rewrites address, verification flag, name, avatar, status and update time.
  // ErrUserNotFound when missing, ErrDuplicateEmail when the new address
  // belongs to another user.
  virtual Error Update(const Context& ctx, const domain::User& user) = 0;
  // Sets the last sign-in to now; ErrUserNotFound when missing.
  virtual Error UpdateLastLogin(const Context& ctx, const domain::UserID& id) = 0;
};

}  // namespace korvane::port

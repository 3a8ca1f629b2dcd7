/*
 * Changes a user's password and revokes sessions as one step, working directly on the maps of the
 * two repositories while holding both locks. Each operation makes its checks before its first
 * write, so a refused call leaves passwords, users and sessions as they were.
 */
#include "services/korvane/internal/adapter/memory/credential_store.h"

#include <mutex>

#include "services/korvane/internal/domain/errors.h"

namespace korvane::adapter::memory {

using domain::SessionID;
using domain::UserID;

Error CredentialStore::ChangePassword(const Context&, const UserID& user, const std::optional<SessionID>& caller,
                                      std::string_view checked_hash, std::string_view new_hash) {
  std::unique_lock sessions_lock(sessions_->mu_);
  std::unique_lock users_lock(users_->mu_);
  const domain::Time now = sessions_->clock_();
  if (caller) {
    auto it = sessions_->sessions_.find(*caller);
    // An unknown session, another user's session and an inactive one get the same error, before
    // the password is looked at.
    if (it == sessions_->sessions_.end() || it->second.user_id != user || !it->second.IsActive(now)) {
      return domain::ErrSessionRevoked;
    }
  }
  auto hash = users_->passwords_.find(user);
  // The caller verified the old password against checked_hash before the locks were taken. If
  // another change got in between, the stored hash differs and this one is refused instead of
  // overwriting it.
  if (hash == users_->passwords_.end() || hash->second != checked_hash) return domain::ErrInvalidCredentials;
  hash->second = std::string(new_hash);
  sessions_->RevokeAllLocked(user, caller, now);
  return {};
}

Error CredentialStore::ResetPassword(const Context&, const UserID& user, std::string_view new_hash) {
  std::unique_lock sessions_lock(sessions_->mu_);
  std::unique_lock users_lock(users_->mu_);
  auto record = users_->users_.find(user);
  if (record == users_->users_.end()) return domain::ErrUserNotFound;
  const domain::Time now = sessions_->clock_();
  // Unlike ChangePassword, this also gives a password to a user who had none.
  users_->passwords_[user] = std::string(new_hash);
  if (!record->second.email_verified) {
    record->second.email_verified = true;  // the token came through the mailbox
    record->second.updated_at = users_->clock_();
  }
  sessions_->RevokeAllLocked(user, std::nullopt, now);
  return {};
}

Result<bool> CredentialStore::TakeOverUnverified(const Context&, const UserID& user) {
  std::unique_lock sessions_lock(sessions_->mu_);
  std::unique_lock users_lock(users_->mu_);
  auto record = users_->users_.find(user);
  if (record == users_->users_.end()) return Fail(domain::ErrUserNotFound);
  if (record->second.email_verified) return false;
  // A password set before the address was verified must not outlive the takeover; ChangePassword
  // then fails until a new one is stored.
  users_->passwords_.erase(user);
  record->second.email_verified = true;
  record->second.updated_at = users_->clock_();
  sessions_->RevokeAllLocked(user, std::nullopt, sessions_->clock_());
  return true;
}

}  // namespace korvane::adapter::memory

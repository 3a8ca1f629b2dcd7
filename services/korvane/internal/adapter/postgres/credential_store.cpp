/*
 * Changes, resets or removes a user's password and revokes sessions in the same transaction, so a
 * new credential never takes effect while the old sessions stay open. Each method locks the user's
 * row, checks its conditions, writes, and returns true to commit. A refusal returns false and
 * leaves its reason in a local variable, which is read only after driver errors have been ruled
 * out.
 */
#include "services/korvane/internal/adapter/postgres/credential_store.h"

#include <pqxx/transaction>

#include "services/korvane/internal/adapter/postgres/rows.h"
#include "services/korvane/internal/domain/errors.h"

namespace korvane::adapter::postgres {

using domain::SessionID;
using domain::UserID;

namespace {

// Also tells whether the user exists, as an empty result means no such row; ResetPassword relies
// on that.
constexpr const char* kLockUser = "SELECT 1 FROM users WHERE id = $1 FOR UPDATE";
// Ends without a space; ChangePassword appends its own condition, and the user must stay $1 for
// that.
constexpr const char* kRevokeAll =
    "UPDATE sessions SET revoked_at = NOW() WHERE user_id = $1 AND revoked_at IS NULL";

// Runs `work` in one transaction, committed when it returns true and rolled
// back otherwise; failures become `message` around the driver's error.
template <class F>
Error InTransaction(database::Pool& pool, const Context& ctx, std::string_view message, F&& work) {
  Error err = pool.Run(ctx, [&](pqxx::connection_base& c) {
    pqxx::work tx(c);
    if (work(tx)) tx.commit();
  });
  return errors::Wrap(message, err);
}

}  // namespace

// The caller is the session asking for the change; it must still be live and is the one session
// that survives. Without a caller, all of the user's sessions are revoked.
Error CredentialStore::ChangePassword(const Context& ctx, const UserID& user, const std::optional<SessionID>& caller,
                                      std::string_view checked_hash, std::string_view new_hash) {
  Error refusal;
  Error err = InTransaction(*pool_, ctx, "change password: {}", [&](pqxx::work& tx) {
    tx.exec_params(kLockUser, user.String());
    if (caller) {
      pqxx::result live = tx.exec_params(
          "SELECT 1 FROM sessions WHERE id = $1 AND user_id = $2 AND revoked_at IS NULL AND expires_at > NOW() "
          "FOR UPDATE",
          caller->String(), user.String());
      if (live.empty()) {
        refusal = domain::ErrSessionRevoked;
        return false;
      }
    }
    // Replaces the hash only if it is still the one the caller checked. If another write has
    // changed it since that check, no row matches and the change is refused with
    // ErrInvalidCredentials instead of overwriting the newer password.
    size_t changed = tx.exec_params(
                           "UPDATE user_passwords SET password_hash = $3, updated_at = NOW() "
                           "WHERE user_id = $1 AND password_hash = $2",
                           user.String(), std::string(checked_hash), std::string(new_hash))
                         .affected_rows();
    if (changed == 0) {
      refusal = domain::ErrInvalidCredentials;
      return false;
    }
    if (caller) {
      tx.exec_params(std::string(kRevokeAll) + " AND id != $2", user.String(), caller->String());
    } else {
      tx.exec_params(kRevokeAll, user.String());
    }
    return true;
  });
  return err ? err : refusal;
}

Error CredentialStore::ResetPassword(const Context& ctx, const UserID& user, std::string_view new_hash) {
  bool found = false;
  Error err = InTransaction(*pool_, ctx, "reset password: {}", [&](pqxx::work& tx) {
    found = !tx.exec_params(kLockUser, user.String()).empty();
    if (!found) return false;
    // An upsert, because the user may have no password row, for example after TakeOverUnverified
    // deleted it.
    tx.exec_params(
        "INSERT INTO user_passwords (user_id, password_hash, updated_at) VALUES ($1, $2, NOW()) "
        "ON CONFLICT (user_id) DO UPDATE SET password_hash = $2, updated_at = NOW()",
        user.String(), std::string(new_hash));
    // The token came through the mailbox.
    tx.exec_params("UPDATE users SET email_verified = TRUE, updated_at = NOW() WHERE id = $1 AND NOT email_verified",
                   user.String());
    // No session is spared here, unlike in ChangePassword.
    tx.exec_params(kRevokeAll, user.String());
    return true;
  });
  if (err) return err;
  return found ? Error() : domain::ErrUserNotFound;
}

// Has three outcomes: ErrUserNotFound for an unknown user, false for one already verified, with
// nothing changed, and true when the account was taken over.
Result<bool> CredentialStore::TakeOverUnverified(const Context& ctx, const UserID& user) {
  bool found = false;
  bool took = false;
  Error err = InTransaction(*pool_, ctx, "take over account: {}", [&](pqxx::work& tx) {
    pqxx::result row = tx.exec_params("SELECT email_verified FROM users WHERE id = $1 FOR UPDATE", user.String());
    found = !row.empty();
    // The order of the test matters: row[0] exists only when the user was found.
    if (!found || row[0][0].as<bool>()) return false;
    // Together with the revocation below, this ends every way in that was set up before the
    // address was verified: the password is gone and open sessions are revoked.
    tx.exec_params("DELETE FROM user_passwords WHERE user_id = $1", user.String());
    tx.exec_params("UPDATE users SET email_verified = TRUE, updated_at = NOW() WHERE id = $1", user.String());
    tx.exec_params(kRevokeAll, user.String());
    took = true;
    return true;
  });
  if (err) return Fail(err);
  if (!found) return Fail(domain::ErrUserNotFound);
  return took;
}

}  // namespace korvane::adapter::postgres

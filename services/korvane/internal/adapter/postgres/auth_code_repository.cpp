/*
 * Keeps one-time codes through their life: Issue stores a code and retires earlier ones, FindLive
 * fetches the current one, and RecordFailedGuess or MarkUsed ends it. A code is live while used_at
 * is null and expires_at lies ahead, so retiring, spending and guessing too often all come down to
 * setting used_at. The updates that match no row report ErrInvalidAuthCode.
 */
#include "services/korvane/internal/adapter/postgres/auth_code_repository.h"

#include <pqxx/transaction>

#include "services/korvane/internal/adapter/postgres/rows.h"
#include "services/korvane/internal/domain/errors.h"

namespace korvane::adapter::postgres {

using domain::AuthCode;

Error AuthCodeRepository::Issue(const Context& ctx, const AuthCode& code) {
  // Kept in a local because the insert below passes a pointer into it; a temporary string would be
  // gone by then.
  std::string user_id = code.user_id ? code.user_id->String() : std::string();
  Error err = pool_->Run(ctx, [&](pqxx::connection_base& c) {
    pqxx::work tx(c);
    // Has to run before the insert, or it would mark the new code as used as well. Old codes are
    // kept as used rows until DeleteExpired removes them.
    tx.exec_params("UPDATE auth_codes SET used_at = NOW() WHERE email = $1 AND purpose = $2 AND used_at IS NULL",
                   code.email, code.purpose.String());
    // A code without a user stores NULL in user_id, which FindLive reads back as an empty
    // optional.
    tx.exec_params(
        "INSERT INTO auth_codes (id, user_id, email, code, purpose, expires_at, ip_address, created_at) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
        code.id, code.user_id ? user_id.c_str() : nullptr, code.email, code.code, code.purpose.String(),
        TimeParam(code.expires_at), code.ip_address, TimeParam(code.created_at));
    tx.commit();
  });
  return errors::Wrap("insert auth code: {}", err);
}

// Finds by email and purpose only and returns the stored code; comparing it with what the user
// entered is left to the caller. A code that is absent, used or expired gives the same
// ErrInvalidAuthCode.
Result<AuthCode> AuthCodeRepository::FindLive(const Context& ctx, std::string_view email,
                                              const domain::AuthCodePurpose& purpose) {
  std::optional<AuthCode> found;
  Error err = Exec(*pool_, ctx, "find live auth code: {}", [&](pqxx::nontransaction& tx) {
    // The fields below are read by position, so this column list and the indexes must change
    // together.
    pqxx::result rows = tx.exec_params(
        "SELECT id, user_id, email, code, purpose, expires_at, used_at, ip_address, created_at, failed_attempts "
        "FROM auth_codes WHERE email = $1 AND purpose = $2 AND used_at IS NULL AND expires_at > NOW() "
        "ORDER BY created_at DESC LIMIT 1",
        std::string(email), purpose.String());
    if (rows.empty()) return;
    const pqxx::row& row = rows[0];
    found = AuthCode{
        .id = TextOf(row[0]),
        .user_id = row[1].is_null() ? std::nullopt : std::optional(domain::UserID(TextOf(row[1]))),
        .email = TextOf(row[2]),
        .code = TextOf(row[3]),
        .purpose = domain::AuthCodePurpose(TextOf(row[4])),
        .expires_at = TimeOf(row[5]),
        .used_at = OptionalTimeOf(row[6]),
        .ip_address = TextOf(row[7]),
        .created_at = TimeOf(row[8]),
        .failed_attempts = row[9].as<int>(),
    };
  });
  if (err) return Fail(err);
  if (!found) return Fail(domain::ErrInvalidAuthCode);
  return std::move(*found);
}

Error AuthCodeRepository::RecordFailedGuess(const Context& ctx, std::string_view id, int max_failures) {
  size_t affected = 0;
  Error err = Exec(*pool_, ctx, "record failed guess: {}", [&](pqxx::nontransaction& tx) {
    // SET expressions see the row as it was before the update, which is why the increment is
    // repeated in the CASE. With max_failures 5 and 4 failures stored, 4 + 1 reaches 5 and the
    // same statement retires the code.
    affected = tx.exec_params(
                     "UPDATE auth_codes SET failed_attempts = failed_attempts + 1, "
                     "used_at = CASE WHEN failed_attempts + 1 >= $2 THEN NOW() ELSE used_at END "
                     "WHERE id = $1 AND used_at IS NULL",
                     std::string(id), max_failures)
                   .affected_rows();
  });
  if (err) return err;
  if (affected == 0) return domain::ErrInvalidAuthCode;
  return Error();
}

// Of two requests spending the same code, one sets used_at; the other then matches no row and gets
// ErrInvalidAuthCode. Expiry is not checked here, only in FindLive.
Error AuthCodeRepository::MarkUsed(const Context& ctx, std::string_view id) {
  size_t affected = 0;
  Error err = Exec(*pool_, ctx, "mark auth code used: {}", [&](pqxx::nontransaction& tx) {
    affected = tx.exec_params("UPDATE auth_codes SET used_at = NOW() WHERE id = $1 AND used_at IS NULL",
                              std::string(id))
                   .affected_rows();
  });
  if (err) return err;
  if (affected == 0) return domain::ErrInvalidAuthCode;
  return Error();
}

Result<int64_t> AuthCodeRepository::DeleteExpired(const Context& ctx) {
  int64_t removed = 0;
  Error err = Exec(*pool_, ctx, "delete expired auth codes: {}", [&](pqxx::nontransaction& tx) {
    // Goes by expiry alone: unused codes are removed too, and a used code stays until its time has
    // run out.
    removed = static_cast<int64_t>(tx.exec("DELETE FROM auth_codes WHERE expires_at < NOW()").affected_rows());
  });
  if (err) return Fail(err);
  return removed;
}

}  // namespace korvane::adapter::postgres

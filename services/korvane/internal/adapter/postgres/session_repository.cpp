/*
 * Stores sessions as rows and reads them back, one autocommit statement per call except for the
 * bulk revocation, which needs a transaction. Reads share one column list and one row mapper.
 * Revoking only stamps revoked_at; the row stays until its expiry has passed and DeleteExpired
 * removes it. Get and Revoke report a missing row as ErrSessionNotFound, and driver failures come
 * back wrapped with the operation's name.
 */
#include "services/korvane/internal/adapter/postgres/session_repository.h"

#include <pqxx/transaction>

#include "services/korvane/internal/adapter/postgres/rows.h"
#include "services/korvane/internal/domain/errors.h"

namespace korvane::adapter::postgres {

using domain::Session;

namespace {

// SessionOf reads these columns by position, so a change of order or number here must be made
// there too. The trailing space lets callers append a WHERE clause directly.
constexpr const char* kColumns =
    "SELECT id, user_id, ip_address, user_agent, device_label, last_active_at, expires_at, revoked_at, created_at "
    "FROM sessions ";

Session SessionOf(const pqxx::row& row) {
  return Session{
      .id = domain::SessionID(TextOf(row[0])),
      .user_id = domain::UserID(TextOf(row[1])),
      .ip_address = TextOf(row[2]),
      .user_agent = TextOf(row[3]),
      .device_label = TextOf(row[4]),
      .last_active_at = TimeOf(row[5]),
      .expires_at = TimeOf(row[6]),
      .revoked_at = OptionalTimeOf(row[7]),
      .created_at = TimeOf(row[8]),
  };
}

}  // namespace

// revoked_at is left out of the insert, so a value set in `s` is not stored.
Error SessionRepository::Create(const Context& ctx, const Session& s) {
  return Exec(*pool_, ctx, "insert session: {}", [&](pqxx::nontransaction& tx) {
    tx.exec_params(
        "INSERT INTO sessions (id, user_id, ip_address, user_agent, device_label, last_active_at, expires_at, "
        "created_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
        s.id.String(), s.user_id.String(), s.ip_address, s.user_agent, s.device_label, TimeParam(s.last_active_at),
        TimeParam(s.expires_at), TimeParam(s.created_at));
  });
}

Result<Session> SessionRepository::Get(const Context& ctx, const domain::SessionID& id) {
  std::optional<Session> found;
  Error err = Exec(*pool_, ctx, "get session: {}", [&](pqxx::nontransaction& tx) {
    pqxx::result rows = tx.exec_params(std::string(kColumns) + "WHERE id = $1", id.String());
    // Converted inside the work, so that an exception from a malformed time becomes this call's
    // Error.
    if (!rows.empty()) found = SessionOf(rows[0]);
  });
  if (err) return Fail(err);
  if (!found) return Fail(domain::ErrSessionNotFound);
  return std::move(*found);
}

Result<std::vector<Session>> SessionRepository::ListByUser(const Context& ctx, const domain::UserID& user) {
  std::vector<Session> sessions;
  Error err = Exec(*pool_, ctx, "list sessions: {}", [&](pqxx::nontransaction& tx) {
    pqxx::result rows = tx.exec_params(std::string(kColumns) +
                                           "WHERE user_id = $1 AND revoked_at IS NULL AND expires_at > NOW() "
                                           "ORDER BY last_active_at DESC",
                                       user.String());
    for (const auto& row : rows) sessions.push_back(SessionOf(row));
  });
  if (err) return Fail(err);
  return sessions;
}

// An unknown id updates nothing and still succeeds; a revoked session is stamped like a live one.
Error SessionRepository::UpdateLastActive(const Context& ctx, const domain::SessionID& id) {
  return Exec(*pool_, ctx, "update last active: {}", [&](pqxx::nontransaction& tx) {
    tx.exec_params("UPDATE sessions SET last_active_at = NOW() WHERE id = $1", id.String());
  });
}

Error SessionRepository::Revoke(const Context& ctx, const domain::SessionID& id) {
  size_t affected = 0;
  Error err = Exec(*pool_, ctx, "revoke session: {}", [&](pqxx::nontransaction& tx) {
    affected = tx.exec_params("UPDATE sessions SET revoked_at = NOW() WHERE id = $1 AND revoked_at IS NULL",
                              id.String())
                   .affected_rows();
  });
  if (err) return err;
  // Zero rows means either an unknown id or a session already revoked; callers cannot tell the two
  // apart.
  if (affected == 0) return domain::ErrSessionNotFound;
  return Error();
}

Error SessionRepository::RevokeAllForUser(const Context& ctx, const domain::UserID& user,
                                          const std::optional<domain::SessionID>& keep) {
  // Under the user's row lock, like the password writes (credential_store.h),
  // so that the two never wait on each other's session rows.
  Error err = pool_->Run(ctx, [&](pqxx::connection_base& c) {
    // The lock and the update need one transaction: in autocommit mode the row lock would be
    // released as soon as the SELECT ended.
    pqxx::work tx(c);
    tx.exec_params("SELECT 1 FROM users WHERE id = $1 FOR UPDATE", user.String());
    // Two statements are needed because a NULL $2 would make `id != $2` NULL for every row, and
    // nothing would be revoked.
    if (keep) {
      tx.exec_params("UPDATE sessions SET revoked_at = NOW() WHERE user_id = $1 AND revoked_at IS NULL AND id != $2",
                     user.String(), keep->String());
    } else {
      tx.exec_params("UPDATE sessions SET revoked_at = NOW() WHERE user_id = $1 AND revoked_at IS NULL",
                     user.String());
    }
    // Without the commit, the destructor of `tx` would roll the update back.
    tx.commit();
  });
  return errors::Wrap(keep ? "revoke all sessions except: {}" : "revoke all sessions: {}", err);
}

Result<int64_t> SessionRepository::DeleteExpired(const Context& ctx) {
  int64_t removed = 0;
  Error err = Exec(*pool_, ctx, "delete expired sessions: {}", [&](pqxx::nontransaction& tx) {
    // Both comparisons are strict, here and in ListByUser: a row whose expires_at equals NOW() is
    // neither listed nor deleted yet.
    removed = static_cast<int64_t>(tx.exec("DELETE FROM sessions WHERE expires_at < NOW()").affected_rows());
  });
  if (err) return Fail(err);
  return removed;
}

}  // namespace korvane::adapter::postgres

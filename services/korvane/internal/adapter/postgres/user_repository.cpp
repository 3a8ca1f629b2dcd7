/*
 * Keeps an account in three tables: the users row, at most one password row, and one row per role.
 * Both lookups share one query on users and then call GetRoles, so a User is put together from two
 * statements. Update leaves roles alone; they change through Create, AddRole and RemoveRole. A
 * unique violation while writing users becomes ErrDuplicateEmail, and a lookup or update that
 * matches no users row becomes ErrUserNotFound.
 */
#include "services/korvane/internal/adapter/postgres/user_repository.h"

#include "pkg/database/errors.h"
#include "services/korvane/internal/adapter/postgres/rows.h"
#include "services/korvane/internal/domain/errors.h"

namespace korvane::adapter::postgres {

using domain::ErrDuplicateEmail;
using domain::ErrUserNotFound;
using domain::User;

namespace {

// Granting a role the user already has succeeds and changes nothing, so a role listed twice in
// user.roles does not make Create fail.
constexpr const char* kInsertRole =
    "INSERT INTO user_roles (user_id, role) VALUES ($1, $2) ON CONFLICT (user_id, role) DO NOTHING";

}  // namespace

Error UserRepository::Create(const Context& ctx, const User& user) {
  Error err = Exec(*pool_, ctx, "insert user: {}", [&](pqxx::nontransaction& tx) {
    tx.exec_params(
        "INSERT INTO users (id, email, email_verified, name, avatar_url, status, created_at, updated_at) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
        user.id.String(), user.email, user.email_verified, user.name, user.avatar_url, user.status.String(),
        TimeParam(user.created_at), TimeParam(user.updated_at));
  });
  // Must come before the general return, or a taken address would reach the caller as a plain
  // driver error.
  if (database::IsUniqueViolation(err)) return ErrDuplicateEmail;
  if (err) return err;
  for (const std::string& role : user.roles) {
    // Each role commits on its own: if the second of three fails, the user and the first role are
    // already stored when the error is returned.
    err = Exec(*pool_, ctx, "insert role: {}",
               [&](pqxx::nontransaction& tx) { tx.exec_params(kInsertRole, user.id.String(), role); });
    if (err) return err;
  }
  return Error();
}

// `column` is spliced into the SQL because a parameter cannot stand for a column name, so callers
// must pass a fixed name and never outside input; `value` travels as $1. GetByEmail's "email"
// gives "FROM users WHERE email = $1". `message` must hold the {} that takes the driver's error.
Result<User> UserRepository::GetWhere(const Context& ctx, std::string_view column, std::string_view value,
                                      std::string_view message) {
  std::optional<User> found;
  Error err = Exec(*pool_, ctx, message, [&](pqxx::nontransaction& tx) {
    pqxx::result rows = tx.exec_params(
        "SELECT id, email, email_verified, name, avatar_url, status, last_login_at, created_at, updated_at "
        "FROM users WHERE " + std::string(column) + " = $1",
        std::string(value));
    if (rows.empty()) return;
    const pqxx::row& row = rows[0];
    // Positions follow the SELECT above. last_login_at may be NULL, since Create does not set it.
    // A NULL email_verified would make as<bool> throw and fail the lookup, whereas NULL text reads
    // as empty.
    found = User{
        .id = domain::UserID(TextOf(row[0])),
        .email = TextOf(row[1]),
        .email_verified = row[2].as<bool>(),
        .name = TextOf(row[3]),
        .avatar_url = TextOf(row[4]),
        .status = domain::UserStatus(TextOf(row[5])),
        .roles = {},
        .last_login_at = OptionalTimeOf(row[6]),
        .created_at = TimeOf(row[7]),
        .updated_at = TimeOf(row[8]),
    };
  });
  if (err) return Fail(err);
  if (!found) return Fail(ErrUserNotFound);
  // Runs after the first Exec has returned, so a lookup does not hold two connections at once. A
  // role changed between the two statements shows up in the result.
  Result<std::vector<std::string>> roles = GetRoles(ctx, found->id);
  if (!roles) return Fail(roles.error());
  found->roles = std::move(*roles);
  return std::move(*found);
}

Result<User> UserRepository::Get(const Context& ctx, const domain::UserID& id) {
  return GetWhere(ctx, "id", id.String(), "get user: {}");
}

// The address is compared as given, without trimming or case folding on this side.
Result<User> UserRepository::GetByEmail(const Context& ctx, std::string_view email) {
  return GetWhere(ctx, "email", email, "get user by email: {}");
}

// Overwrites every column it names, so the caller must pass a complete User: a name left empty
// replaces the stored one. Roles, created_at and last_login_at are not written.
Error UserRepository::Update(const Context& ctx, const User& user) {
  size_t affected = 0;
  Error err = Exec(*pool_, ctx, "update user: {}", [&](pqxx::nontransaction& tx) {
    affected = tx.exec_params(
                     "UPDATE users SET email = $2, email_verified = $3, name = $4, avatar_url = $5, "
                     "status = $6, updated_at = $7 WHERE id = $1",
                     user.id.String(), user.email, user.email_verified, user.name, user.avatar_url,
                     user.status.String(), TimeParam(user.updated_at))
                   .affected_rows();
  });
  if (database::IsUniqueViolation(err)) return ErrDuplicateEmail;
  if (err) return err;
  // PostgreSQL counts matched rows even when the new values equal the old ones, so zero can only
  // mean that the id is unknown.
  if (affected == 0) return ErrUserNotFound;
  return Error();
}

// Uses the database's clock and leaves updated_at as it was.
Error UserRepository::UpdateLastLogin(const Context& ctx, const domain::UserID& id) {
  size_t affected = 0;
  Error err = Exec(*pool_, ctx, "update last login: {}", [&](pqxx::nontransaction& tx) {
    affected = tx.exec_params("UPDATE users SET last_login_at = NOW() WHERE id = $1", id.String()).affected_rows();
  });
  if (err) return err;
  if (affected == 0) return ErrUserNotFound;
  return Error();
}

Result<bool> UserRepository::ExistsByEmail(const Context& ctx, std::string_view email) {
  bool exists = false;
  Error err = Exec(*pool_, ctx, "exists by email: {}", [&](pqxx::nontransaction& tx) {
    // SELECT EXISTS yields exactly one row, which exec_params1 requires; it throws on any other
    // count. The answer may be outdated by the time of an insert, so Create still has to handle
    // ErrDuplicateEmail.
    exists = tx.exec_params1("SELECT EXISTS(SELECT 1 FROM users WHERE email = $1)", std::string(email))[0].as<bool>();
  });
  if (err) return Fail(err);
  return exists;
}

// One upsert covers both the first password and a replacement. `hash` is stored as passed, so
// hashing is up to the caller.
Error UserRepository::SetPassword(const Context& ctx, const domain::UserID& id, std::string_view hash) {
  return Exec(*pool_, ctx, "set password: {}", [&](pqxx::nontransaction& tx) {
    tx.exec_params(
        "INSERT INTO user_passwords (user_id, password_hash, updated_at) VALUES ($1, $2, NOW()) "
        "ON CONFLICT (user_id) DO UPDATE SET password_hash = $2, updated_at = NOW()",
        id.String(), std::string(hash));
  });
}

// Once the row is gone, HasPassword returns false. Clearing a password that is not there succeeds.
Error UserRepository::ClearPassword(const Context& ctx, const domain::UserID& id) {
  return Exec(*pool_, ctx, "clear password: {}", [&](pqxx::nontransaction& tx) {
    tx.exec_params("DELETE FROM user_passwords WHERE user_id = $1", id.String());
  });
}

// A user without a password row gives an empty string and no error, so callers must test for empty
// before comparing.
Result<std::string> UserRepository::GetPasswordHash(const Context& ctx, const domain::UserID& id) {
  std::string hash;
  Error err = Exec(*pool_, ctx, "get password hash: {}", [&](pqxx::nontransaction& tx) {
    pqxx::result rows = tx.exec_params("SELECT password_hash FROM user_passwords WHERE user_id = $1", id.String());
    if (!rows.empty()) hash = TextOf(rows[0][0]);
  });
  if (err) return Fail(err);
  return hash;
}

// Asks only whether the row exists, so the hash is not fetched.
Result<bool> UserRepository::HasPassword(const Context& ctx, const domain::UserID& id) {
  bool exists = false;
  Error err = Exec(*pool_, ctx, "has password: {}", [&](pqxx::nontransaction& tx) {
    exists =
        tx.exec_params1("SELECT EXISTS(SELECT 1 FROM user_passwords WHERE user_id = $1)", id.String())[0].as<bool>();
  });
  if (err) return Fail(err);
  return exists;
}

Error UserRepository::AddRole(const Context& ctx, const domain::UserID& id, std::string_view role) {
  return Exec(*pool_, ctx, "add role: {}",
              [&](pqxx::nontransaction& tx) { tx.exec_params(kInsertRole, id.String(), std::string(role)); });
}

// Removing a role the user does not hold deletes nothing and succeeds.
Error UserRepository::RemoveRole(const Context& ctx, const domain::UserID& id, std::string_view role) {
  return Exec(*pool_, ctx, "remove role: {}", [&](pqxx::nontransaction& tx) {
    tx.exec_params("DELETE FROM user_roles WHERE user_id = $1 AND role = $2", id.String(), std::string(role));
  });
}

// Sorted, so equal sets of roles compare equal as vectors. No roles and an unknown id both give an
// empty list.
Result<std::vector<std::string>> UserRepository::GetRoles(const Context& ctx, const domain::UserID& id) {
  std::vector<std::string> roles;
  Error err = Exec(*pool_, ctx, "get roles: {}", [&](pqxx::nontransaction& tx) {
    for (const auto& row : tx.exec_params("SELECT role FROM user_roles WHERE user_id = $1 ORDER BY role", id.String())) {
      roles.push_back(TextOf(row[0]));
    }
  });
  if (err) return Fail(err);
  return roles;
}

}  // namespace korvane::adapter::postgres

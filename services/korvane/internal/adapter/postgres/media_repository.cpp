/*
 * Stores, finds, lists and deletes media object rows. Each operation runs its SQL through Exec on
 * the shared pool with a message naming the operation, and copies results out of the callback into
 * locals. Failures of the database are returned before the result is looked at, so an empty result
 * after success can be reported as ErrNotFound. Reads and soft deletion skip rows whose deleted_at
 * is set, while hard deletion does not.
 */
#include "services/korvane/internal/adapter/postgres/media_repository.h"

#include <algorithm>

#include "services/korvane/internal/adapter/postgres/rows.h"
#include "services/korvane/internal/domain/errors.h"

namespace korvane::adapter::postgres {

using domain::MediaObject;

namespace {

// MediaOf reads these columns by position, so the order here and the indexes there must change
// together. The trailing space lets a WHERE clause be appended directly.
constexpr const char* kColumns =
    "SELECT id, user_id, path, filename, content_type, size, generation_job_id, deleted_at, created_at, updated_at "
    "FROM media_objects ";

constexpr int kDefaultLimit = 50;

MediaObject MediaOf(const pqxx::row& row) {
  return MediaObject{
      .id = domain::MediaObjectID(TextOf(row[0])),
      .user_id = domain::UserID(TextOf(row[1])),
      .path = TextOf(row[2]),
      .filename = TextOf(row[3]),
      .content_type = TextOf(row[4]),
      .size = row[5].as<int64_t>(),
      .generation_job_id = TextOf(row[6]),
      .deleted_at = OptionalTimeOf(row[7]),
      .created_at = TimeOf(row[8]),
      .updated_at = TimeOf(row[9]),
  };
}

// A LIKE pattern that matches values beginning with `prefix` taken literally:
// "%", "_" and the escape character itself are escaped.
std::string PrefixPattern(std::string_view prefix) {
  std::string pattern;
  for (char c : prefix) {
    // Backslash is PostgreSQL's default LIKE escape, so the query needs no ESCAPE clause. For
    // example "a_b" becomes "a\_b%", which matches "a_bc" but not "axbc".
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

}  // namespace

// deleted_at is not written, so a value set in the record is dropped. A path already taken comes
// back as the wrapped database error, not as a domain error.
Error MediaRepository::Create(const Context& ctx, const MediaObject& m) {
  return Exec(*pool_, ctx, "insert media object: {}", [&](pqxx::nontransaction& tx) {
    tx.exec_params(
        "INSERT INTO media_objects (id, user_id, path, filename, content_type, size, generation_job_id, created_at, "
        "updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
        m.id.String(), m.user_id.String(), m.path, m.filename, m.content_type, m.size, m.generation_job_id,
        TimeParam(m.created_at), TimeParam(m.updated_at));
  });
}

// The condition is joined into the SQL text and must be a constant of this file that uses $1. The
// value is bound as that parameter. Keeping found outside the callback tells a missing row from a
// failed query.
Result<MediaObject> MediaRepository::GetWhere(const Context& ctx, std::string_view condition, std::string_view value,
                                              std::string_view message) {
  std::optional<MediaObject> found;
  Error err = Exec(*pool_, ctx, message, [&](pqxx::nontransaction& tx) {
    pqxx::result rows = tx.exec_params(std::string(kColumns) + std::string(condition), std::string(value));
    if (!rows.empty()) found = MediaOf(rows[0]);
  });
  if (err) return Fail(err);
  if (!found) return Fail(domain::ErrNotFound);
  return std::move(*found);
}

Result<MediaObject> MediaRepository::Get(const Context& ctx, const domain::MediaObjectID& id) {
  return GetWhere(ctx, "WHERE id = $1 AND deleted_at IS NULL", id.String(), "get media object: {}");
}

Result<MediaObject> MediaRepository::GetByPath(const Context& ctx, std::string_view path) {
  return GetWhere(ctx, "WHERE path = $1 AND deleted_at IS NULL", path, "get media object by path: {}");
}

Result<port::MediaPage> MediaRepository::ListByUser(const Context& ctx, const domain::UserID& user,
                                                    const port::ListMediaOptions& options) {
  const bool filtered = !options.content_type_prefix.empty();
  const std::string pattern = PrefixPattern(options.content_type_prefix);
  // Zero or less means no choice and gives 50; larger values are used as they are.
  const int limit = options.limit > 0 ? options.limit : kDefaultLimit;
  // PostgreSQL rejects a negative OFFSET, so it is raised to zero.
  const int offset = std::max(options.offset, 0);
  std::string where = "WHERE user_id = $1 AND deleted_at IS NULL";
  // The pattern takes $2 here, which moves LIMIT and OFFSET from $2 and $3 to $3 and $4 in the
  // page query.
  if (filtered) where += " AND content_type LIKE $2";

  port::MediaPage page;
  Error err = Exec(*pool_, ctx, "count media objects: {}", [&](pqxx::nontransaction& tx) {
    std::string sql = "SELECT COUNT(*) FROM media_objects " + where;
    pqxx::result rows = filtered ? tx.exec_params(sql, user.String(), pattern) : tx.exec_params(sql, user.String());
    // Counts all matches whatever the limit and offset: with three objects and offset 7 the page
    // is empty but total is 3.
    page.total = rows[0][0].as<int64_t>();
  });
  if (err) return Fail(err);
  err = Exec(*pool_, ctx, "list media objects: {}", [&](pqxx::nontransaction& tx) {
    std::string sql = std::string(kColumns) + where + " ORDER BY created_at DESC" +
                      (filtered ? " LIMIT $3 OFFSET $4" : " LIMIT $2 OFFSET $3");
    pqxx::result rows = filtered ? tx.exec_params(sql, user.String(), pattern, limit, offset)
                                 : tx.exec_params(sql, user.String(), limit, offset);
    for (const auto& row : rows) page.items.push_back(MediaOf(row));
  });
  if (err) return Fail(err);
  return page;
}

// The condition on deleted_at makes a second call match no row, so it returns ErrNotFound and the
// first deletion time stands.
Error MediaRepository::SoftDelete(const Context& ctx, const domain::MediaObjectID& id) {
  size_t affected = 0;
  Error err = Exec(*pool_, ctx, "soft delete media object: {}", [&](pqxx::nontransaction& tx) {
    affected = tx.exec_params(
                     "UPDATE media_objects SET deleted_at = NOW(), updated_at = NOW() WHERE id = $1 AND deleted_at "
                     "IS NULL",
                     id.String())
                   .affected_rows();
  });
  if (err) return err;
  if (affected == 0) return domain::ErrNotFound;
  return Error();
}

// Has no condition on deleted_at, so it also removes rows that were soft-deleted before. Only the
// record goes; nothing here touches the file behind the path.
Error MediaRepository::HardDelete(const Context& ctx, const domain::MediaObjectID& id) {
  size_t affected = 0;
  Error err = Exec(*pool_, ctx, "hard delete media object: {}", [&](pqxx::nontransaction& tx) {
    affected = tx.exec_params("DELETE FROM media_objects WHERE id = $1", id.String()).affected_rows();
  });
  if (err) return err;
  if (affected == 0) return domain::ErrNotFound;
  return Error();
}

}  // namespace korvane::adapter::postgres

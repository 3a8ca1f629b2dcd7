/*
 * Creates, reads, lists and updates persona rows through Exec on the shared pool. Optional text
 * and lists pass through small converters on the way in, and PersonaOf rebuilds the record on the
 * way out. Writes check for a unique violation before any other failure, so a taken handle gets
 * its own domain error. Ids are checked for UUID form before a lookup or update, and a malformed
 * one is answered without a query.
 */
#include "services/korvane/internal/adapter/postgres/persona_repository.h"

#include "pkg/database/errors.h"
#include "pkg/database/values.h"
#include "pkg/uuid/uuid.h"
#include "services/korvane/internal/adapter/postgres/rows.h"
#include "services/korvane/internal/domain/errors.h"

namespace korvane::adapter::postgres {

using domain::Persona;

namespace {

// PersonaOf reads these fourteen columns by index, 0 to 13, so a new column must be added in both
// places and at the same position.
constexpr const char* kColumns =
    "SELECT id, name, handle, gender, description, tags, spec_json, anchor_url, avatar_url, banner_url, image_urls, "
    "video_urls, status, created_at FROM personas ";


Persona PersonaOf(const pqxx::row& row) {
  return Persona{
      .id = domain::PersonaID(TextOf(row[0])),
      .name = TextOf(row[1]),
      .handle = TextOf(row[2]),
      .gender = TextOf(row[3]),
      .description = TextOf(row[4]),
      .tags = TextArrayOf(row[5]),
      .spec_json = TextOf(row[6]),
      .anchor_url = TextOf(row[7]),
      .avatar_url = TextOf(row[8]),
      .banner_url = TextOf(row[9]),
      .image_urls = TextArrayOf(row[10]),
      .video_urls = TextArrayOf(row[11]),
      .status = domain::PersonaStatus(TextOf(row[12])),
      .created_at = TimeOf(row[13]),
  };
}

// An unset list is written as an empty array, just like an empty one, so the two can't be told
// apart once stored.
std::string ListParam(const std::optional<std::vector<std::string>>& list) {
  return database::TextArrayParam(list ? *list : std::vector<std::string>{});
}

}  // namespace

// The id in p is ignored and replaced by the generated one. It is assigned only after the insert
// succeeded, so a refused persona keeps the id it came with.
Error PersonaRepository::Create(const Context& ctx, Persona& p) {
  std::string id;
  Error err = Exec(*pool_, ctx, "insert persona: {}", [&](pqxx::nontransaction& tx) {
    id = TextOf(tx.exec_params1(
        "INSERT INTO personas (name, handle, gender, description, tags, spec_json, anchor_url, avatar_url, "
        "banner_url, image_urls, video_urls, status, created_at) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13) RETURNING id",
        p.name, p.handle, p.gender, p.description, ListParam(p.tags), NullIfEmpty(p.spec_json),
        NullIfEmpty(p.anchor_url), NullIfEmpty(p.avatar_url), NullIfEmpty(p.banner_url), ListParam(p.image_urls),
        ListParam(p.video_urls), p.status.String(), TimeParam(p.created_at))[0]);
  });
  // Must come before the general check, which would return the same failure as a plain database
  // error.
  if (database::IsUniqueViolation(err)) return domain::ErrDuplicateHandle;
  if (err) return err;
  p.id = domain::PersonaID(id);
  return Error();
}

Result<Persona> PersonaRepository::GetByID(const Context& ctx, const domain::PersonaID& id) {
  if (!uuid::IsUUID(id.String())) return Fail(domain::ErrPersonaNotFound);
  std::optional<Persona> found;
  Error err = Exec(*pool_, ctx, "get persona: {}", [&](pqxx::nontransaction& tx) {
    pqxx::result rows = tx.exec_params(std::string(kColumns) + "WHERE id = $1", id.String());
    if (!rows.empty()) found = PersonaOf(rows[0]);
  });
  if (err) return Fail(err);
  if (!found) return Fail(domain::ErrPersonaNotFound);
  return std::move(*found);
}

// Limit and offset go to the database unchanged. PostgreSQL refuses negative values, which then
// come back as a "list personas" error, and a limit of zero gives an empty list.
Result<std::vector<Persona>> PersonaRepository::List(const Context& ctx, int limit, int offset) {
  std::vector<Persona> personas;
  Error err = Exec(*pool_, ctx, "list personas: {}", [&](pqxx::nontransaction& tx) {
    for (const auto& row :
         tx.exec_params(std::string(kColumns) + "ORDER BY created_at DESC LIMIT $1 OFFSET $2", limit, offset)) {
      personas.push_back(PersonaOf(row));
    }
  });
  if (err) return Fail(err);
  return personas;
}

// Rewrites every column except id and created_at, so the caller must pass a complete persona,
// normally one just read. A URL left empty overwrites the stored one with NULL.
Error PersonaRepository::Update(const Context& ctx, const Persona& p) {
  if (!uuid::IsUUID(p.id.String())) return domain::ErrPersonaNotFound;
  size_t affected = 0;
  Error err = Exec(*pool_, ctx, "update persona: {}", [&](pqxx::nontransaction& tx) {
    affected = tx.exec_params(
                     "UPDATE personas SET name = $2, handle = $3, gender = $4, description = $5, tags = $6, "
                     "spec_json = $7, anchor_url = $8, avatar_url = $9, banner_url = $10, image_urls = $11, "
                     "video_urls = $12, status = $13 WHERE id = $1",
                     p.id.String(), p.name, p.handle, p.gender, p.description, ListParam(p.tags),
                     NullIfEmpty(p.spec_json), NullIfEmpty(p.anchor_url), NullIfEmpty(p.avatar_url),
                     NullIfEmpty(p.banner_url), ListParam(p.image_urls), ListParam(p.video_urls), p.status.String())
                   .affected_rows();
  });
  if (database::IsUniqueViolation(err)) return domain::ErrDuplicateHandle;
  if (err) return err;
  // PostgreSQL counts matched rows even when no value changes, so zero means that no row has this
  // id.
  if (affected == 0) return domain::ErrPersonaNotFound;
  return Error();
}

}  // namespace korvane::adapter::postgres

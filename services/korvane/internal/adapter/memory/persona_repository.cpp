/*
 * Two maps are kept in step under mu_: one from id to record, one from handle to id. Create and
 * Update test the handle index before they change either map, so a refused call leaves both as
 * they were. Reads share the lock, while writes hold it alone across the test and the change.
 */
#include "services/korvane/internal/adapter/memory/persona_repository.h"

#include <algorithm>
#include <mutex>

#include "pkg/uuid/uuid.h"
#include "services/korvane/internal/domain/errors.h"

namespace korvane::adapter::memory {

using domain::Persona;
using domain::PersonaID;

Error PersonaRepository::Create(const Context&, Persona& persona) {
  std::unique_lock lock(mu_);
  if (handles_.contains(persona.handle)) return domain::ErrDuplicateHandle;
  // The id is set on the caller's object before the copy is stored, so the caller can read the new
  // id back from it.
  if (persona.id.IsZero()) persona.id = PersonaID(uuid::NewUUID());
  personas_[persona.id] = persona;
  handles_[persona.handle] = persona.id;
  return Error();
}

Result<Persona> PersonaRepository::GetByID(const Context&, const PersonaID& id) {
  std::shared_lock lock(mu_);
  auto it = personas_.find(id);
  if (it == personas_.end()) return Fail(domain::ErrPersonaNotFound);
  return it->second;
}

Result<std::vector<Persona>> PersonaRepository::List(const Context&, int limit, int offset) {
  std::shared_lock lock(mu_);
  std::vector<const Persona*> all;
  all.reserve(personas_.size());
  // Sorting pointers spares copying records that fall outside the page; they stay valid because
  // the lock is held until the return.
  for (const auto& [id, persona] : personas_) all.push_back(&persona);
  std::sort(all.begin(), all.end(), [](const Persona* a, const Persona* b) { return a->created_at > b->created_at; });
  std::vector<Persona> out;
  if (offset < 0) offset = 0;
  if (static_cast<size_t>(offset) >= all.size() || limit <= 0) return out;
  // With 5 records, offset 3 and limit 10, end is min(5, 13) = 5, so indexes 3 and 4 are returned.
  const size_t end = std::min(all.size(), static_cast<size_t>(offset) + static_cast<size_t>(limit));
  for (size_t i = static_cast<size_t>(offset); i < end; ++i) out.push_back(*all[i]);
  return out;
}

Error PersonaRepository::Update(const Context&, const Persona& persona) {
  std::unique_lock lock(mu_);
  auto it = personas_.find(persona.id);
  if (it == personas_.end()) return domain::ErrPersonaNotFound;
  // An unchanged handle must skip the duplicate test, since the index already holds it for this
  // very record.
  if (it->second.handle != persona.handle) {
    if (handles_.contains(persona.handle)) return domain::ErrDuplicateHandle;
    // The old handle is read from the stored record, so this has to happen before the record is
    // overwritten below.
    handles_.erase(it->second.handle);
    handles_[persona.handle] = persona.id;
  }
  // The creation time is the repository's to keep.
  const domain::Time created_at = it->second.created_at;
  it->second = persona;
  it->second.created_at = created_at;
  return Error();
}

}  // namespace korvane::adapter::memory

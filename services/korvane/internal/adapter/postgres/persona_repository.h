// Personas in PostgreSQL (table personas). The database generates the id
// and its unique handle index settles two creations with one handle.
#pragma once

#include <memory>

#include "pkg/database/pool.h"
#include "services/korvane/internal/port/persona_repository.h"

namespace korvane::adapter::postgres {

class PersonaRepository final : public port::PersonaRepository {
 public:
  explicit PersonaRepository(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}

  // Empty lists are stored as empty arrays, an empty spec_json and empty
  // URLs as NULL.
  Error Create(const Context& ctx, domain::Persona& persona) override;
  // A malformed id names no persona: ErrPersonaNotFound.
  Result<domain::Persona> GetByID(const Context& ctx, const domain::PersonaID& id) override;
  Result<std::vector<domain::Persona>> List(const Context& ctx, int limit, int offset) override;
  Error Update(const Context& ctx, const domain::Persona& persona) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace korvane::adapter::postgres

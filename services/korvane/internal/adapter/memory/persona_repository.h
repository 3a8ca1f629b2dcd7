// Personas in process memory (standalone mode): records by id and a handle
// index, behind one readers-writer lock. Records are copied in and out.
#pragma once

#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "services/korvane/internal/port/persona_repository.h"

namespace korvane::adapter::memory {

class PersonaRepository final : public port::PersonaRepository {
 public:
  // Gives a record without id a random UUID.
  Error Create(const Context& ctx, domain::Persona& persona) override;
  Result<domain::Persona> GetByID(const Context& ctx, const domain::PersonaID& id) override;
  // Newest first (equal times in no fixed order); an offset at or beyond the
  // count gives an empty list.
  Result<std::vector<domain::Persona>> List(const Context& ctx, int limit, int offset) override;
  Error Update(const Context& ctx, const domain::Persona& persona) override;

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<domain::PersonaID, domain::Persona> personas_;
  std::unordered_map<std::string, domain::PersonaID> handles_;
};

}  // namespace korvane::adapter::memory

// Storage of personas.
#pragma once

#include <vector>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "services/korvane/internal/domain/persona.h"

namespace korvane::port {

// Implementations are safe for concurrent use and hand out copies.
class PersonaRepository {
 public:
  virtual ~PersonaRepository() = default;

  // Stores the persona and sets its id (in-memory: a random UUID when empty;
  // relational: the id the database generates). ErrDuplicateHandle when the
  // handle is taken.
  virtual Error Create(const Context& ctx, domain::Persona& persona) = 0;
  // ErrPersonaNotFound when missing.
  virtual Result<domain::Persona> GetByID(const Context& ctx, const domain::PersonaID& id) = 0;
  // Newest first, then the window given.
  virtual Result<std::vector<domain::Persona>> List(const Context& ctx, int limit, int offset) = 0;
  // Rewrites every field but id and creation time. ErrPersonaNotFound when
  // missing, ErrDuplicateHandle when the new handle is taken.
  virtual Error Update(const Context& ctx, const domain::Persona& persona) = 0;
};

}  // namespace korvane::port

// The repositories of one mode: in memory for standalone mode (seeded with
// the configured accounts), in PostgreSQL for database mode, where every
// repository shares the one pool with the workers.
#pragma once

#include <memory>

#include "pkg/database/pool.h"
#include "pkg/errors/error.h"
#include "services/korvane/internal/config/config.h"
#include "services/korvane/internal/port/album_repository.h"
#include "services/korvane/internal/port/attempt_budget.h"
#include "services/korvane/internal/port/auth_code_repository.h"
#include "services/korvane/internal/port/credential_store.h"
#include "services/korvane/internal/port/media_repository.h"
#include "services/korvane/internal/port/persona_repository.h"
#include "services/korvane/internal/port/session_repository.h"
#include "services/korvane/internal/port/user_repository.h"

namespace korvane::assembly {

struct Repositories {
  std::shared_ptr<port::UserRepository> users;
  std::shared_ptr<port::SessionRepository> sessions;
  std::shared_ptr<port::CredentialStore> credentials;
  std::shared_ptr<port::AuthCodeRepository> codes;
  std::shared_ptr<port::MediaRepository> media;
  std::shared_ptr<port::PersonaRepository> personas;
  std::shared_ptr<port::AttemptBudget> budgets;
  std::shared_ptr<port::AlbumRepository> albums;
};

// The error is a seed account that cannot be made.
Result<Repositories> StandaloneRepositories(const svcconfig::Config& cfg);

// Over a connected and migrated pool.
Repositories DatabaseRepositories(const std::shared_ptr<database::Pool>& pool);

}  // namespace korvane::assembly

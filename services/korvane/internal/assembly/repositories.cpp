/*
 * Fills the same set of repository interfaces from one of two families of adapters, so callers
 * don't depend on the mode. The in-memory set is built from the configured accounts and can fail
 * on them; its parts are wired to one another by hand. The PostgreSQL set needs just the pool,
 * through which its parts see the same tables, and building it returns no error. Each call makes
 * new repository objects, so a process should build its set once and share it.
 */
#include "services/korvane/internal/assembly/repositories.h"

#include "services/korvane/internal/adapter/memory/album_repository.h"
#include "services/korvane/internal/adapter/memory/attempt_budget.h"
#include "services/korvane/internal/adapter/memory/auth_code_repository.h"
#include "services/korvane/internal/adapter/memory/credential_store.h"
#include "services/korvane/internal/adapter/memory/media_repository.h"
#include "services/korvane/internal/adapter/memory/persona_repository.h"
#include "services/korvane/internal/adapter/memory/session_repository.h"
#include "services/korvane/internal/adapter/memory/user_repository.h"
#include "services/korvane/internal/adapter/postgres/album_repository.h"
#include "services/korvane/internal/adapter/postgres/attempt_budget.h"
#include "services/korvane/internal/adapter/postgres/auth_code_repository.h"
#include "services/korvane/internal/adapter/postgres/credential_store.h"
#include "services/korvane/internal/adapter/postgres/media_repository.h"
#include "services/korvane/internal/adapter/postgres/persona_repository.h"
#include "services/korvane/internal/adapter/postgres/session_repository.h"
#include "services/korvane/internal/adapter/postgres/user_repository.h"

namespace korvane::assembly {

Result<Repositories> StandaloneRepositories(const svcconfig::Config& cfg) {
  // The three accounts are passed on as configured, and Load leaves an unset address or password
  // as an empty string.
  adapter::memory::SeedAccounts seeds;
  seeds.test = {cfg.test_user_email, cfg.test_user_password};
  seeds.admin = {cfg.admin_user_email, cfg.admin_user_password};
  seeds.dev = {cfg.dev_user_email, cfg.dev_user_password};
  // Comes first because it is the one step that reports failure, and because the credential store
  // below needs its result.
  Result<std::shared_ptr<adapter::memory::UserRepository>> users = adapter::memory::NewUserRepository(seeds);
  if (!users) return Fail(users.error());
  // Kept in a variable because two fields need the same object: the credential store works on the
  // very users and sessions the rest of the program sees. Giving it a second SessionRepository
  // would split the sessions into two sets that know nothing of each other.
  auto sessions = std::make_shared<adapter::memory::SessionRepository>();
  return Repositories{
      .users = *users,
      .sessions = sessions,
      .credentials = std::make_shared<adapter::memory::CredentialStore>(*users, sessions),
      .codes = std::make_shared<adapter::memory::AuthCodeRepository>(),
      .media = std::make_shared<adapter::memory::MediaRepository>(),
      .personas = std::make_shared<adapter::memory::PersonaRepository>(),
      .budgets = std::make_shared<adapter::memory::AttemptBudget>(),
      .albums = std::make_shared<adapter::memory::AlbumRepository>(),
  };
}

Repositories DatabaseRepositories(const std::shared_ptr<database::Pool>& pool) {
  return Repositories{
      .users = std::make_shared<adapter::postgres::UserRepository>(pool),
      .sessions = std::make_shared<adapter::postgres::SessionRepository>(pool),
      .credentials = std::make_shared<adapter::postgres::CredentialStore>(pool),
      .codes = std::make_shared<adapter::postgres::AuthCodeRepository>(pool),
      .media = std::make_shared<adapter::postgres::MediaRepository>(pool),
      .personas = std::make_shared<adapter::postgres::PersonaRepository>(pool),
      // In PostgreSQL rather than Redis: every instance already shares the
      // database, while Redis is optional in this mode.
      .budgets = std::make_shared<adapter::postgres::AttemptBudget>(pool),
      // Shared with the workers, which record the album jobs' results.
      .albums = std::make_shared<adapter::postgres::AlbumRepository>(pool),
  };
}

}  // namespace korvane::assembly

// Accounts in process memory, for standalone mode. Starts with the seeded
// development accounts so that a developer can sign in at once.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "pkg/auth/password.h"
#include "services/korvane/internal/domain/time.h"
#include "services/korvane/internal/port/user_repository.h"

namespace korvane::adapter::memory {

// One seeded account; created only when both fields are non-empty.
struct SeedAccount {
  std::string email{};
  std::string password{};
};

// The accounts of the TEST_USER_*, ADMIN_USER_* and DEV_USER_* settings.
struct SeedAccounts {
  SeedAccount test{};   // "usr_test_001", "Test User", roles user
  SeedAccount admin{};  // "usr_admin_001", "Admin User", roles admin, user
  SeedAccount dev{};    // "usr_dev_001", "Dev User", roles admin, user
};

struct UserRepositoryOptions {
  int bcrypt_cost = auth::kBcryptCost;  // tests lower it
  domain::Clock clock = domain::SystemClock();
};

class UserRepository final : public port::UserRepository {
 public:
  // Use NewUserRepository.
  explicit UserRepository(domain::Clock clock) : clock_(std::move(clock)) {}

  Error AddRole(const Context& ctx, const domain::UserID& id, std::string_view role) override;
  Error Create(const Context& ctx, const domain::User& user) override;
  Result<bool> ExistsByEmail(const Context& ctx, std::string_view email) override;
  Result<domain::User> Get(const Context& ctx, const domain::UserID& id) override;
  Result<domain::User> GetByEmail(const Context& ctx, std::string_view email) override;
  Result<std::string> GetPasswordHash(const Context& ctx, const domain::UserID& id) override;
  Result<std::vector<std::string>> GetRoles(const Context& ctx, const domain::UserID& id) override;
  Result<bool> HasPassword(const Context& ctx, const domain::UserID& id) override;
  Error RemoveRole(const Context& ctx, const domain::UserID& id, std::string_view role) override;
  Error SetPassword(const Context& ctx, const domain::UserID& id, std::string_view hash) override;
  Error ClearPassword(const Context& ctx, const domain::UserID& id) override;
  Error Update(const Context& ctx, const domain::User& user) override;
  Error UpdateLastLogin(const Context& ctx, const domain::UserID& id) override;

 private:
  friend Result<std::shared_ptr<UserRepository>> NewUserRepository(const SeedAccounts&, UserRepositoryOptions);
  friend class CredentialStore;  // holds mu_ across a password write and its sign-outs

  domain::Clock clock_;
  mutable std::shared_mutex mu_;
  std::unordered_map<domain::UserID, domain::User> users_;
  std::unordered_map<domain::UserID, std::string> passwords_;
  std::unordered_map<domain::UserID, std::vector<std::string>> roles_;
  std::unordered_map<std::string, domain::UserID> by_email_;
};

// A repository holding the seeded accounts, their passwords hashed with
// bcrypt. Fails with "failed to hash seed password: ..." when a seed password
// cannot be hashed (for instance one longer than 72 bytes).
Result<std::shared_ptr<UserRepository>> NewUserRepository(const SeedAccounts& seeds,
                                                          UserRepositoryOptions options = {});

}  // namespace korvane::adapter::memory

/*
 * Spreads each account over four maps: the user record, password hash and roles by id, and an
 * index from address to id. Writes hold mu_ exclusively and keep the maps in step, and reads share
 * it. Roles are stored twice, in roles_ and in the user record, so AddRole and RemoveRole write
 * both. Password hashes stay out of the user record and are reached through their own calls.
 */
#include "services/korvane/internal/adapter/memory/user_repository.h"

#include <algorithm>
#include <mutex>

#include "services/korvane/internal/domain/errors.h"

namespace korvane::adapter::memory {

using domain::ErrDuplicateEmail;
using domain::ErrUserNotFound;
using domain::User;
using domain::UserID;

// Fills the private maps directly, as a friend, and takes no lock because no other thread can hold
// the new repository yet.
Result<std::shared_ptr<UserRepository>> NewUserRepository(const SeedAccounts& seeds, UserRepositoryOptions options) {
  auto repo = std::make_shared<UserRepository>(options.clock);
  struct Seed {
    const SeedAccount& account;
    const char* id;
    const char* name;
    std::vector<std::string> roles;
  };
  const Seed table[] = {
      {seeds.test, "usr_test_001", "Test User", {"user"}},
      {seeds.admin, "usr_admin_001", "Admin User", {"admin", "user"}},
      {seeds.dev, "usr_dev_001", "Dev User", {"admin", "user"}},
  };
  domain::Time now = options.clock();
  for (const Seed& seed : table) {
    // An account lacking either its address or its password is left out, and the others are still
    // created.
    if (seed.account.email.empty() || seed.account.password.empty()) continue;
    auto hash = auth::HashPassword(seed.account.password, options.bcrypt_cost);
    // One failed hash abandons the whole repository, including seeds already stored.
    if (!hash) return Fail(errors::Wrap("failed to hash seed password: {}", hash.error()));
    User user{.id = UserID(seed.id), .email = seed.account.email, .email_verified = true, .name = seed.name,
              .status = domain::kUserActive, .roles = seed.roles, .created_at = now, .updated_at = now};
    // A later seed with the same address takes over the index; the earlier
    // account stays reachable by id.
    repo->by_email_[user.email] = user.id;
    repo->passwords_[user.id] = std::move(*hash);
    repo->roles_[user.id] = seed.roles;
    // The user is moved from last, because the lines above still need its id and address.
    repo->users_[user.id] = std::move(user);
  }
  return repo;
}

Error UserRepository::AddRole(const Context&, const UserID& id, std::string_view role) {
  std::unique_lock lock(mu_);
  auto it = users_.find(id);
  if (it == users_.end()) return ErrUserNotFound;
  auto& roles = roles_[id];
  // A role already held counts as success, so repeated calls do not create duplicates.
  if (std::find(roles.begin(), roles.end(), role) != roles.end()) return {};
  roles.emplace_back(role);
  // The record's copy is refreshed so that Get and GetRoles agree.
  it->second.roles = roles;
  return {};
}

Error UserRepository::Create(const Context&, const User& user) {
  std::unique_lock lock(mu_);
  // Tested before any map is touched, so a refused account leaves no trace.
  if (by_email_.contains(user.email)) return ErrDuplicateEmail;
  users_[user.id] = user;
  by_email_[user.email] = user.id;
  roles_[user.id] = user.roles;
  return {};
}

Result<bool> UserRepository::ExistsByEmail(const Context&, std::string_view email) {
  std::shared_lock lock(mu_);
  // The index is keyed by std::string, so the view is copied for the lookup; the match is exact,
  // including case.
  return by_email_.contains(std::string(email));
}

Result<User> UserRepository::Get(const Context&, const UserID& id) {
  std::shared_lock lock(mu_);
  auto it = users_.find(id);
  if (it == users_.end()) return Fail(ErrUserNotFound);
  return it->second;
}

Result<User> UserRepository::GetByEmail(const Context&, std::string_view email) {
  std::shared_lock lock(mu_);
  auto idx = by_email_.find(std::string(email));
  if (idx == by_email_.end()) return Fail(ErrUserNotFound);
  // Both lookups happen under one lock, so the index and the record cannot change between them.
  auto it = users_.find(idx->second);
  if (it == users_.end()) return Fail(ErrUserNotFound);
  return it->second;
}

Result<std::string> UserRepository::GetPasswordHash(const Context&, const UserID& id) {
  std::shared_lock lock(mu_);
  auto it = passwords_.find(id);
  // A missing entry gives an empty string, whether the user is unknown or has no password.
  return it == passwords_.end() ? std::string() : it->second;
}

Result<std::vector<std::string>> UserRepository::GetRoles(const Context&, const UserID& id) {
  std::shared_lock lock(mu_);
  // This check separates an unknown user, which is an error, from one without roles, which gives
  // an empty list.
  if (!users_.contains(id)) return Fail(ErrUserNotFound);
  auto it = roles_.find(id);
  return it == roles_.end() ? std::vector<std::string>() : it->second;
}

Result<bool> UserRepository::HasPassword(const Context&, const UserID& id) {
  std::shared_lock lock(mu_);
  return passwords_.contains(id);
}

Error UserRepository::RemoveRole(const Context&, const UserID& id, std::string_view role) {
  std::unique_lock lock(mu_);
  auto it = users_.find(id);
  if (it == users_.end()) return ErrUserNotFound;
  auto& roles = roles_[id];
  // If the role is not in the list, nothing is erased and the call still succeeds.
  std::erase(roles, role);
  it->second.roles = roles;
  return {};
}

Error UserRepository::SetPassword(const Context&, const UserID& id, std::string_view hash) {
  std::unique_lock lock(mu_);
  if (!users_.contains(id)) return ErrUserNotFound;
  // The caller passes a finished hash; nothing is hashed here.
  passwords_[id] = std::string(hash);
  return {};
}

Error UserRepository::ClearPassword(const Context&, const UserID& id) {
  std::unique_lock lock(mu_);
  if (!users_.contains(id)) return ErrUserNotFound;
  // The entry is erased and not blanked, because HasPassword tests for its presence.
  passwords_.erase(id);
  return {};
}

Error UserRepository::Update(const Context&, const User& user) {
  std::unique_lock lock(mu_);
  auto it = users_.find(user.id);
  if (it == users_.end()) return ErrUserNotFound;
  // An unchanged address must skip the duplicate test, as the index already holds it for this
  // user.
  if (it->second.email != user.email) {
    if (by_email_.contains(user.email)) return ErrDuplicateEmail;
    // The old address is taken from the stored record, so the index has to move before the record
    // is overwritten.
    by_email_.erase(it->second.email);
    by_email_[user.email] = user.id;
  }
  it->second = user;
  // Stamped after the copy, which would otherwise put the caller's value back.
  it->second.updated_at = clock_();
  return {};
}

Error UserRepository::UpdateLastLogin(const Context&, const UserID& id) {
  std::unique_lock lock(mu_);
  auto it = users_.find(id);
  if (it == users_.end()) return ErrUserNotFound;
  // Only the login time changes; updated_at is left alone.
  it->second.last_login_at = clock_();
  return {};
}

}  // namespace korvane::adapter::memory

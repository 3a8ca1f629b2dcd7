// Password writes over the in-memory user and session repositories. Each
// operation holds both repositories' locks for its whole body, the
// sessions' first: this is the only code that holds both, so there is no
// other order to respect.
#pragma once

#include <memory>

#include "services/korvane/internal/adapter/memory/session_repository.h"
#include "services/korvane/internal/adapter/memory/user_repository.h"
#include "services/korvane/internal/port/credential_store.h"

namespace korvane::adapter::memory {

class CredentialStore final : public port::CredentialStore {
 public:
  CredentialStore(std::shared_ptr<UserRepository> users, std::shared_ptr<SessionRepository> sessions)
      : users_(std::move(users)), sessions_(std::move(sessions)) {}

  Error ChangePassword(const Context& ctx, const domain::UserID& user, const std::optional<domain::SessionID>& caller,
                       std::string_view checked_hash, std::string_view new_hash) override;
  Error ResetPassword(const Context& ctx, const domain::UserID& user, std::string_view new_hash) override;
  Result<bool> TakeOverUnverified(const Context& ctx, const domain::UserID& user) override;

 private:
  std::shared_ptr<UserRepository> users_;
  std::shared_ptr<SessionRepository> sessions_;
};

}  // namespace korvane::adapter::memory

#include "services/korvane/internal/adapter/memory/auth_code_repository.h"

#include <mutex>

#include "services/korvane/internal/domain/errors.h"

namespace korvane::adapter::memory {

using domain::AuthCode;
using domain::ErrInvalidAuthCode;

Error AuthCodeRepository::Create(const Context&, const AuthCode& code) {
  std::unique_lock lock(mu_);
  codes_[code.id] = code;
  return {};
}

Result<int64_t> AuthCodeRepository::DeleteExpired(const Context&) {
  std::unique_lock lock(mu_);
  domain::Time now = clock_();
  return static_cast<int64_t>(std::erase_if(codes_, [&](const auto& kv) { return kv.second.expires_at < now; }));
}

Result<AuthCode> AuthCodeRepository::FindValid(const Context&, std::string_view email, std::string_view code,
                                               const domain::AuthCodePurpose& purpose) {
  std::shared_lock lock(mu_);
  domain::Time now = clock_();
  for (const auto& [id, stored] : codes_) {
    if (stored.email == email && stored.code == code && stored.purpose == purpose && stored.IsValid(now)) {
      return stored;
    }
  }
  return Fail(ErrInvalidAuthCode);
}

Error AuthCodeRepository::MarkUsed(const Context&, std::string_view id) {
  std::unique_lock lock(mu_);
  auto it = codes_.find(std::string(id));
  if (it == codes_.end() || it->second.used_at) return ErrInvalidAuthCode;
  it->second.used_at = clock_();
  return {};
}

}  // namespace korvane::adapter::memory

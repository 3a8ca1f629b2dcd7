/*
 * Stores one-time codes by id, with an index from purpose and address to the id issued last.
 * Issuing writes both maps, lookup goes through the index, and guesses and use go straight to the
 * id. A code is spent once used_at is set, whether by use, by too many failures or by a newer
 * code, and the purge trims both maps.
 */
#include "services/korvane/internal/adapter/memory/auth_code_repository.h"

#include <mutex>

#include "services/korvane/internal/domain/errors.h"

namespace korvane::adapter::memory {

using domain::AuthCode;
using domain::ErrInvalidAuthCode;

std::string AuthCodeRepository::LiveKey(std::string_view email, const domain::AuthCodePurpose& purpose) {
  // A purpose never contains a NUL byte, so the key cannot be ambiguous.
  std::string key = purpose.String();
  key += '\0';
  key += email;
  return key;
}

Error AuthCodeRepository::Issue(const Context&, const AuthCode& code) {
  std::unique_lock lock(mu_);
  // Only the code issued last can be unused: every issue spends its
  // predecessor, so looking at that one is enough.
  std::string& latest = latest_[LiveKey(code.email, code.purpose)];
  if (auto it = codes_.find(latest); it != codes_.end() && !it->second.used_at) it->second.used_at = clock_();
  AuthCode stored = code;
  stored.failed_attempts = 0;
  // The move only happens in the assignment, after the id has been read as the key.
  codes_[stored.id] = std::move(stored);
  latest = code.id;
  return {};
}

Result<AuthCode> AuthCodeRepository::FindLive(const Context&, std::string_view email,
                                              const domain::AuthCodePurpose& purpose) {
  std::shared_lock lock(mu_);
  auto latest = latest_.find(LiveKey(email, purpose));
  if (latest == latest_.end()) return Fail(ErrInvalidAuthCode);
  auto it = codes_.find(latest->second);
  if (it == codes_.end() || !it->second.IsValid(clock_())) return Fail(ErrInvalidAuthCode);
  return it->second;
}

Error AuthCodeRepository::RecordFailedGuess(const Context&, std::string_view id, int max_failures) {
  std::unique_lock lock(mu_);
  auto it = codes_.find(std::string(id));
  if (it == codes_.end() || it->second.used_at) return ErrInvalidAuthCode;
  // The guess that reaches the maximum spends the code but still returns success. With a maximum
  // of 3, the third call sets used_at and a fourth gets ErrInvalidAuthCode.
  if (++it->second.failed_attempts >= max_failures) it->second.used_at = clock_();
  return {};
}

Error AuthCodeRepository::MarkUsed(const Context&, std::string_view id) {
  std::unique_lock lock(mu_);
  auto it = codes_.find(std::string(id));
  // Check and stamp share one exclusive lock, so of two requests with the same code only one
  // succeeds.
  if (it == codes_.end() || it->second.used_at) return ErrInvalidAuthCode;
  it->second.used_at = clock_();
  return {};
}

Result<int64_t> AuthCodeRepository::DeleteExpired(const Context&) {
  std::unique_lock lock(mu_);
  domain::Time now = clock_();
  // A spent code stays until its expiry has passed; one that expires exactly now waits for a later
  // purge.
  auto removed = std::erase_if(codes_, [&](const auto& kv) { return kv.second.expires_at < now; });
  // Must follow the erase above, since it drops the index entries whose code is gone.
  std::erase_if(latest_, [&](const auto& kv) { return !codes_.contains(kv.second); });
  return static_cast<int64_t>(removed);
}

}  // namespace korvane::adapter::memory

// One-time codes in process memory, for standalone mode.
#pragma once

#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "services/korvane/internal/domain/time.h"
#include "services/korvane/internal/port/auth_code_repository.h"

namespace korvane::adapter::memory {

class AuthCodeRepository final : public port::AuthCodeRepository {
 public:
  explicit AuthCodeRepository(domain::Clock clock = domain::SystemClock()) : clock_(std::move(clock)) {}

  Error Issue(const Context& ctx, const domain::AuthCode& code) override;
  Result<domain::AuthCode> FindLive(const Context& ctx, std::string_view email,
                                    const domain::AuthCodePurpose& purpose) override;
  Error RecordFailedGuess(const Context& ctx, std::string_view id, int max_failures) override;
  Error MarkUsed(const Context& ctx, std::string_view id) override;
  Result<int64_t> DeleteExpired(const Context& ctx) override;

 private:
  static std::string LiveKey(std::string_view email, const domain::AuthCodePurpose& purpose);

  domain::Clock clock_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, domain::AuthCode> codes_;
  // Address and purpose to the id of the code issued last for them, so that
  // a verification never scans the store. The code it names may since have
  // been used, have expired or have been deleted.
  std::unordered_map<std::string, std::string> latest_;
};

}  // namespace korvane::adapter::memory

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

  Error Create(const Context& ctx, const domain::AuthCode& code) override;
  Result<int64_t> DeleteExpired(const Context& ctx) override;
  // Scans every code; which of several matching codes is returned is not defined.
  Result<domain::AuthCode> FindValid(const Context& ctx, std::string_view email, std::string_view code,
                                     const domain::AuthCodePurpose& purpose) override;
  Error MarkUsed(const Context& ctx, std::string_view id) override;

 private:
  domain::Clock clock_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, domain::AuthCode> codes_;
};

}  // namespace korvane::adapter::memory

// Storage of one-time codes and link tokens.
#pragma once

#include <cstdint>
#include <string_view>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "services/korvane/internal/domain/auth_code.h"

namespace korvane::port {

// Implementations are safe for concurrent use and hand out copies.
class AuthCodeRepository {
 public:
  virtual ~AuthCodeRepository() = default;

  virtual Error Create(const Context& ctx, const domain::AuthCode& code) = 0;
  // Removes every code whose expiry lies in the past, used or not.
  virtual Result<int64_t> DeleteExpired(const Context& ctx) = 0;
  // A code with exactly this address, value and purpose that is neither used
  // nor expired (the relational store takes the newest such code).
  // ErrInvalidAuthCode when there is none.
  virtual Result<domain::AuthCode> FindValid(const Context& ctx, std::string_view email, std::string_view code,
                                             const domain::AuthCodePurpose& purpose) = 0;
  // Spends the code: stamps its use time, but only while it is still unused,
  // so of two concurrent calls for one code exactly one succeeds. A missing or
  // already used code gives ErrInvalidAuthCode. A relational store does this
  // with one conditional update ("... WHERE id = $1 AND used_at IS NULL") and
  // checks the affected row count.
  virtual Error MarkUsed(const Context& ctx, std::string_view id) = 0;
};

}  // namespace korvane::port

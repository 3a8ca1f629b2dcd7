// Storage of one-time codes and link tokens.
//
// The model: an address has at most one live code per purpose. Issuing a
// code spends every earlier unspent code of the same address and purpose, so
// a new e-mail always replaces the previous one. A verification looks up the
// live code and compares it itself; a wrong guess is recorded against that
// code, and the code is spent once the failures reach the caller's limit, so
// a code can be guessed at only a few times before even the right value
// stops working.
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

  // Stores `code` as the live code of its address and purpose: in the same
  // atomic step every earlier code with that address and purpose that is not
  // used yet gets its use time stamped. The stored failed-guess count starts
  // at zero whatever the record says. A relational store runs the update and
  // the insert in one transaction:
  //   UPDATE auth_codes SET used_at = now() WHERE email = $1 AND purpose = $2 AND used_at IS NULL;
  //   INSERT INTO auth_codes (...) VALUES (...);
  virtual Error Issue(const Context& ctx, const domain::AuthCode& code) = 0;
  // The live code of the address and purpose: not used and not expired. When
  // a race left more than one, the newest (by creation time). Addresses and
  // purposes compare exactly. ErrInvalidAuthCode when there is none.
  virtual Result<domain::AuthCode> FindLive(const Context& ctx, std::string_view email,
                                            const domain::AuthCodePurpose& purpose) = 0;
  // Records one wrong guess against a code that is still unused: adds one to
  // its failed-guess count and, when the count reaches `max_failures`, stamps
  // its use time, spending it. Both in one atomic step, so concurrent wrong
  // guesses are all counted and never exceed the limit unnoticed. A
  // relational store does it in one statement:
  //   UPDATE auth_codes SET failed_attempts = failed_attempts + 1,
  //     used_at = CASE WHEN failed_attempts + 1 >= $2 THEN now() ELSE used_at END
  //   WHERE id = $1 AND used_at IS NULL
  // A missing or already used code gives ErrInvalidAuthCode.
  virtual Error RecordFailedGuess(const Context& ctx, std::string_view id, int max_failures) = 0;
  // Spends the code: stamps its use time, but only while it is still unused,
  // so of two concurrent calls for one code exactly one succeeds. A missing or
  // already used code gives ErrInvalidAuthCode. A relational store does this
  // with one conditional update ("... WHERE id = $1 AND used_at IS NULL") and
  // checks the affected row count.
  virtual Error MarkUsed(const Context& ctx, std::string_view id) = 0;
  // Removes every code whose expiry lies in the past, used or not.
  virtual Result<int64_t> DeleteExpired(const Context& ctx) = 0;
};

}  // namespace korvane::port

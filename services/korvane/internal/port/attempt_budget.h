// Budgets of attempts per key over a sliding window: how many codes may be
// sent to one address, how many wrong codes may be tried against it. The
// keys name what is counted ("send:login_otp:ann@example.com"), never who
// asks, so no change of client address escapes a budget. Instances of the
// service that share a database share their budgets.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"

namespace korvane::port {

// Implementations are safe for concurrent use.
class AttemptBudget {
 public:
  virtual ~AttemptBudget() = default;

  // Takes one attempt from the budget of `key`: when fewer than `limit`
  // attempts of `key` were taken within the last `window`, records one now
  // (it counts until now + window) and returns true; otherwise records
  // nothing and returns false. The count and the record are one atomic step,
  // so of concurrent callers no more than `limit` get true. A relational
  // store serialises per key in one transaction (for instance by locking a
  // row per key with SELECT ... FOR UPDATE, which PostgreSQL and CockroachDB
  // both know), counts the attempts of the key that have not run out, and
  // inserts one.
  virtual Result<bool> Take(const Context& ctx, std::string_view key, int limit, std::chrono::seconds window) = 0;
  // Gives back one attempt taken by Take that turned out not to count (a
  // code check that succeeded). Nothing happens when `key` has none left.
  virtual Error Refund(const Context& ctx, std::string_view key) = 0;
  // Forgets every attempt whose window has run out; returns how many.
  virtual Result<int64_t> DeleteExpired(const Context& ctx) = 0;
};

}  // namespace korvane::port

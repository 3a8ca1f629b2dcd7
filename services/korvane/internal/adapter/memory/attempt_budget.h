// Attempt budgets in process memory, for standalone mode: a log of run-out
// times per key behind one lock, held for one decision at a time. Keys whose
// attempts have all run out stay until DeleteExpired (the hourly purge) or
// the key's next use.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "services/korvane/internal/domain/time.h"
#include "services/korvane/internal/port/attempt_budget.h"

namespace korvane::adapter::memory {

class AttemptBudget final : public port::AttemptBudget {
 public:
  explicit AttemptBudget(domain::Clock clock = domain::SystemClock()) : clock_(std::move(clock)) {}

  Result<bool> Take(const Context& ctx, std::string_view key, int limit, std::chrono::seconds window) override;
  Error Refund(const Context& ctx, std::string_view key) override;
  Result<int64_t> DeleteExpired(const Context& ctx) override;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  domain::Clock clock_;
  std::mutex mu_;
  // When each recorded attempt stops counting, in the order they were taken.
  std::unordered_map<std::string, std::vector<domain::Time>, Hash, std::equal_to<>> attempts_;
};

}  // namespace korvane::adapter::memory

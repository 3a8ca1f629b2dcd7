// Keeps providers that just hit a rate limit or a server failure out of
// rotation for a while. CircuitBreaker is the implementation.
#pragma once

#include <chrono>
#include <string_view>

#include "pkg/errors/error.h"

namespace korvane::routing {

class CooldownTracker {
 public:
  virtual ~CooldownTracker() = default;
  virtual bool IsAvailable(std::string_view provider) const = 0;
  virtual std::chrono::nanoseconds CooldownRemaining(std::string_view provider) const = 0;
  // Returns whether the failure started a cooldown.
  virtual bool RecordFailure(std::string_view provider, const Error& err) = 0;
  virtual void Reset(std::string_view provider) = 0;
  virtual void ResetAll() = 0;
};

// Providers that never enter cooldown: the relay balances its own upstreams.
bool IsExemptProvider(std::string_view provider);

}  // namespace korvane::routing

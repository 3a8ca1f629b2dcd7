/*
 * Defines the error values that routing code shares and compares by identity, along with two
 * exact, case-sensitive name checks.
 */
#include "pkg/routing/errors.h"

#include "pkg/routing/cooldown.h"
#include "pkg/routing/strategy.h"

namespace korvane::routing {

const Error ErrRateLimit("routing: rate limit exceeded");
const Error ErrQuotaExceeded("routing: quota exceeded");
const Error ErrServerUnavailable("routing: server unavailable");
const Error ErrAllProvidersFailed("routing: all providers failed");
const Error ErrNoProviders("routing: no providers configured");
const Error ErrInvalidConfig("routing: invalid configuration");

bool IsValidStrategy(std::string_view strategy) {
  return strategy == kPrimaryOnly || strategy == kFallback || strategy == kRoundRobin;
}

// Fallback asks this before recording a failure, so an exempt provider's errors start no cooldown
// there.
bool IsExemptProvider(std::string_view provider) { return provider == "laozhang"; }

}  // namespace korvane::routing

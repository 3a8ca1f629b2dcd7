// Sorts provider errors into capacity problems (rate limits and quotas,
// server-side failures) and everything else, which another provider would
// most likely refuse too.
#pragma once

#include "pkg/errors/error.h"

namespace korvane::routing {

enum class FailureType : int {
  kNone = 0,       // not a provider-capacity problem
  kRateLimit = 1,  // rate limit or quota
  kTransient = 2,  // server-side failure
};

// By identity first (ErrRateLimit, ErrQuotaExceeded, ErrServerUnavailable
// anywhere in the chain), then by the words of the error's text.
FailureType ClassifyError(const Error& err);

}  // namespace korvane::routing

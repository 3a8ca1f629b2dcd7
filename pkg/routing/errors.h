// Errors of provider routing. The media and text managers re-export them so
// that a provider adapter can signal a rate limit the router recognises.
#pragma once

#include "pkg/errors/error.h"

namespace korvane::routing {

extern const Error ErrRateLimit;           // "routing: rate limit exceeded"
extern const Error ErrQuotaExceeded;       // "routing: quota exceeded"
extern const Error ErrServerUnavailable;   // "routing: server unavailable"
extern const Error ErrAllProvidersFailed;  // "routing: all providers failed"
extern const Error ErrNoProviders;         // "routing: no providers configured"
extern const Error ErrInvalidConfig;       // "routing: invalid configuration"

}  // namespace korvane::routing

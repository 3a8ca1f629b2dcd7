// Error kinds of the Gemini client and the classification of provider
// errors into them.
#pragma once

#include "pkg/errors/error.h"

namespace korvane::gemini {

extern const Error ErrInvalidConfig;   // "invalid configuration"
extern const Error ErrRateLimit;       // "rate limit exceeded" (retried)
extern const Error ErrServerError;     // "server error" (retried)
extern const Error ErrInvalidRequest;  // "invalid request"
extern const Error ErrTimeout;         // "request timeout" (retried)
extern const Error ErrUnauthorized;    // "unauthorized"
extern const Error ErrQuotaExceeded;   // "quota exceeded"
extern const Error ErrContentBlocked;  // "content blocked by safety filters"

// Joins the matching kind to a provider error by the words of its text
// (first matching row wins); returns the error unchanged when none matches.
Error ClassifyError(const Error& err);

// True for ErrRateLimit, ErrServerError and ErrTimeout.
bool IsRetryableError(const Error& err);

}  // namespace korvane::gemini

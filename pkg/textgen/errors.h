// Errors of text generation, and the classifiers that turn a provider's
// error into one of them so that routing can tell rate limits and quotas
// from other failures.
#pragma once

#include "pkg/errors/error.h"
#include "pkg/routing/errors.h"

namespace korvane::textgen {

extern const Error ErrInvalidConfig;          // "textgen: invalid configuration"
extern const Error ErrInvalidRequest;         // "textgen: invalid request"
extern const Error ErrNoProvidersConfigured;  // "textgen: no providers configured"
extern const Error ErrContentBlocked;         // "textgen: content blocked"
extern const Error ErrTimeout;                // "textgen: timeout"

inline const Error& ErrAllProvidersFailed = routing::ErrAllProvidersFailed;
inline const Error& ErrQuotaExceeded = routing::ErrQuotaExceeded;
inline const Error& ErrRateLimited = routing::ErrRateLimit;

// "<kind>: <provider error>" for the first matching row, matching the kind
// only; the provider's error unchanged when no row matches.
//   Gemini:   "quota"/"429" quota; "rate"/"limit" rate limit; "safety"/"blocked"
//             content blocked; "timeout"/"deadline" timeout.
//   LaoZhang: "quota" quota; "rate"/"429" rate limit; "safety"/"blocked"/"content"
//             content blocked; "timeout"/"deadline" timeout.
// Letter case is ignored. "rate", "limit" and "content" count only at the
// start of a word, so "generateContent" in a URL or "unlimited" in a
// message do not pass for a rate limit or a content block.
Error ClassifyGeminiError(const Error& err);
Error ClassifyLaoZhangError(const Error& err);

}  // namespace korvane::textgen

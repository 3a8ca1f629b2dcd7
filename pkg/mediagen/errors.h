// Errors of media generation. The routing errors are re-exported under this
// package's names so that an adapter can signal, say, a rate limit that the
// router recognises.
#pragma once

#include <memory>
#include <string>

#include "pkg/errors/error.h"
#include "pkg/routing/classify.h"
#include "pkg/routing/errors.h"

namespace korvane::mediagen {

extern const Error ErrInvalidConfig;          // "invalid configuration"
extern const Error ErrInvalidRequest;         // "invalid request"
extern const Error ErrNoProvidersConfigured;  // "no providers configured"

inline const Error& ErrAllProvidersFailed = routing::ErrAllProvidersFailed;
inline const Error& ErrRateLimit = routing::ErrRateLimit;
inline const Error& ErrQuotaExceeded = routing::ErrQuotaExceeded;
inline const Error& ErrServerUnavailable = routing::ErrServerUnavailable;

using FailureType = routing::FailureType;

// A provider's failure: "<provider>: <op>: <cause>", matching the cause, so
// the routing classifier sees what the provider said.
class ProviderError final : public errors::Payload {
 public:
  std::string provider;
  std::string op;  // "GenerateImage", "GenerateVideo" or "Health"
};

Error NewProviderError(std::string provider, std::string op, const Error& cause);

}  // namespace korvane::mediagen

// Errors of the notification service client: kinds that callers test by
// identity, and APIError, the payload of an answer with an error status.
#pragma once

#include <map>
#include <string>

#include "pkg/errors/error.h"

namespace korvane::notify {

extern const Error ErrInvalidConfig;  // "invalid configuration"
extern const Error ErrUnauthorized;   // "unauthorized": 401
extern const Error ErrForbidden;      // "forbidden": 403
extern const Error ErrSuppressed;     // "recipient suppressed": error code "suppressed"
extern const Error ErrHostNotFound;   // "host not found": error code "host_not_found"
extern const Error ErrFromNotFound;   // "from address not registered": error code "from_not_found"
extern const Error ErrValidation;      // "validation error": 422 and other 4xx
extern const Error ErrServerError;    // "server error": 5xx
extern const Error ErrRateLimit;      // "rate limit exceeded": 429

// An error answer of the service. The Error carrying it reads "notify api
// error (status 422): [suppressed] recipient is suppressed" (without
// "[code] " when there is no code) and matches its kind.
class APIError final : public errors::Payload {
 public:
  int status_code = 0;
  std::string message;
  std::string code;
  Error kind;  // empty for a status outside 400-599
};

// The APIError of an answer with status `status`: the kind comes from the
// status, or from the service's error code when the body is its error record
// ({"error", "code", "details"}); a body that is not that record becomes the
// message as it is.
Error APIErrorFromBody(int status, std::string_view body);

// The APIError in err's chain, or null.
const APIError* AsAPIError(const Error& err);

}  // namespace korvane::notify

// Errors of the LaoZhang client: kinds tested by identity, and APIError, the
// payload of an answer with an error status.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "pkg/errors/error.h"

namespace korvane::laozhang {

extern const Error ErrInvalidConfig;   // "invalid configuration"
extern const Error ErrRateLimit;       // "rate limit exceeded"
extern const Error ErrServerError;     // "server error"
extern const Error ErrInvalidRequest;  // "invalid request"
extern const Error ErrUnauthorized;    // "unauthorized"

// The kind of an HTTP status: 401 unauthorized, 429 rate limit, other 4xx
// invalid request, 5xx server error; empty for anything else.
Error ClassifyHTTPStatus(int status);

// An error answer of the relay. The Error carrying it reads
// "laozhang api error (status 400): [code] message" (without "[code] " when
// there is no code) and matches its kind.
class APIError final : public errors::Payload {
 public:
  int status_code = 0;
  std::string message;
  std::string type;
  std::string code;
  Error kind;
  std::map<std::string, std::string> details;
};

Error NewAPIError(int status_code, std::string message, std::string type = {}, std::string code = {});

// The APIError of an answer with an error status. With parse_record, the
// relay's error record {"error": {"message", "type", "code"}} supplies the
// fields when the body holds one; otherwise the message is the body's text
// (cut to 4 KiB).
Error APIErrorFromBody(int status, const std::string& body, bool parse_record);

// The APIError in err's chain, or null.
const APIError* AsAPIError(const Error& err);

// A copy of err whose APIError has one more detail; err itself when it
// carries no APIError.
Error WithDetails(const Error& err, const std::string& key, const std::string& value);

}  // namespace korvane::laozhang

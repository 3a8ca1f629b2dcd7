// HTTPError: the error value a handler returns when the client should see a
// specific status, error code and message.
//
// An HTTPError travels as the payload of a korvane::Error, so it can be
// wrapped, joined and matched like any other error. The underlying cause, if
// any, is the Error's cause: errors::Is sees through an HTTPError to it, and
// the error text reads "message: cause". Two HTTP errors match when their
// statuses are equal, whatever their codes and messages.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "pkg/errors/error.h"

namespace korvane::httperror {

// Error codes shown to clients.
namespace code {
inline constexpr const char* kBadRequest = "BAD_REQUEST";
inline constexpr const char* kValidation = "VALIDATION_ERROR";
inline constexpr const char* kUnauthorized = "UNAUTHORIZED";
inline constexpr const char* kForbidden = "FORBIDDEN";
inline constexpr const char* kNotFound = "NOT_FOUND";
inline constexpr const char* kConflict = "CONFLICT";
inline constexpr const char* kUnprocessableEntity = "UNPROCESSABLE_ENTITY";
inline constexpr const char* kTooManyRequests = "TOO_MANY_REQUESTS";
inline constexpr const char* kInternal = "INTERNAL_ERROR";
inline constexpr const char* kServiceUnavailable = "SERVICE_UNAVAILABLE";
}  // namespace code

// Free-form details sent with an error (any JSON value; keys keep the order
// they were inserted in).
using Details = nlohmann::ordered_json;

class HTTPError final : public errors::Payload {
 public:
  HTTPError(int status, std::string code, std::string message, std::shared_ptr<const Details> details = nullptr);

  int status() const { return status_; }
  const std::string& code() const { return code_; }
  // The message shown to the client (without the cause).
  const std::string& message() const { return message_; }
  // The details, or null when there are none.
  const Details* details() const { return details_.get(); }
  const std::shared_ptr<const Details>& shared_details() const { return details_; }

  // True when target is, or wraps, an HTTPError with the same status.
  bool Matches(const Error& target) const override;

 private:
  int status_;
  std::string code_;
  std::string message_;
  std::shared_ptr<const Details> details_;
};

// An error carrying a new HTTPError with the given fields and no details.
Error New(int status, std::string code, std::string message);

// The constructors of the error vocabulary: fixed status and code, the given
// client message, no details and no cause.
Error BadRequest(std::string message);           // 400 BAD_REQUEST
Error Validation(std::string message);           // 400 VALIDATION_ERROR
Error Unauthorized(std::string message);         // 401 UNAUTHORIZED
Error Forbidden(std::string message);            // 403 FORBIDDEN
Error NotFound(std::string message);             // 404 NOT_FOUND
Error Conflict(std::string message);             // 409 CONFLICT
Error UnprocessableEntity(std::string message);  // 422 UNPROCESSABLE_ENTITY
Error TooManyRequests(std::string message);      // 429 TOO_MANY_REQUESTS
Error Internal(std::string message);             // 500 INTERNAL_ERROR

// The first HTTPError that err is or wraps, or null. The pointer stays valid
// as long as err (or a copy of it) lives.
const HTTPError* AsHTTPError(const Error& err);

// The HTTPError that answers err: the first one err is or wraps, except that
// a 503 anywhere in its cause tree wins over a first one of 500 (and over
// none): a dependency that could not be reached (database::ErrUnavailable,
// ErrPoolExhausted, ...) is answered as an outage, whatever message the
// handler wrapped it in. Null when err carries neither.
const HTTPError* AnswerFor(const Error& err);

// A copy of the HTTPError that err is or wraps, with `cause` as its cause
// (an empty cause gives a copy without one); err itself is unchanged. When err
// carries no HTTPError, the result is an INTERNAL_ERROR with err's text as
// message and the given cause.
Error WithCause(const Error& err, const Error& cause);

// When err is or wraps an HTTPError: a copy of it with the details replaced
// and its cause kept. Otherwise: a new 500 INTERNAL_ERROR whose message is
// err's text, with the given details.
Error WithDetails(const Error& err, Details details);

}  // namespace korvane::httperror

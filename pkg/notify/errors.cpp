/*
 * Turns an error answer of the service into an Error that carries an APIError payload and matches
 * one of the kinds defined here. The status picks a first kind, a recognised code in the JSON body
 * may replace it, and the result becomes the error's cause, which is what errors::Is finds.
 */
#include "pkg/notify/errors.h"

#include <fmt/format.h>

#include "pkg/httpclient/json_wire.h"

namespace korvane::notify {

namespace wire = httpclient::wire;

const Error ErrInvalidConfig("invalid configuration");
const Error ErrUnauthorized("unauthorized");
const Error ErrForbidden("forbidden");
const Error ErrSuppressed("recipient suppressed");
const Error ErrHostNotFound("host not found");
const Error ErrFromNotFound("from address not registered");
const Error ErrValidation("validation error");
const Error ErrServerError("server error");
const Error ErrRateLimit("rate limit exceeded");

namespace {

// The order matters: 401, 403 and 429 must be tested before the general 4xx range, which would
// otherwise claim them.
Error KindOfStatus(int status) {
  if (status == 401) return ErrUnauthorized;
  if (status == 403) return ErrForbidden;
  if (status == 429) return ErrRateLimit;
  if (status >= 400 && status <= 499) return ErrValidation;  // 422 included
  if (status >= 500) return ErrServerError;
  return Error();
}

// An unknown or empty code keeps the kind passed in, so 422 with code "invalid" stays
// ErrValidation.
Error KindOfCode(const std::string& code, Error kind) {
  if (code == "suppressed") return ErrSuppressed;
  if (code == "from_not_found") return ErrFromNotFound;
  if (code == "host_not_found") return ErrHostNotFound;
  return kind;
}

}  // namespace

Error APIErrorFromBody(int status, std::string_view body) {
  auto payload = std::make_shared<APIError>();
  payload->status_code = status;
  payload->kind = KindOfStatus(status);
  bool parsed = false;
  try {
    wire::json record = wire::json::parse(body);
    // Valid JSON that is not an object, such as [1], is treated like unparsable text.
    if (record.is_object()) {
      wire::Field(record, "error", payload->message);
      wire::Field(record, "code", payload->code);
      parsed = true;
    }
  } catch (const std::exception&) {
    // Not the service's error record: the raw body is the message.
  }
  if (parsed) {
    payload->kind = KindOfCode(payload->code, payload->kind);
  } else {
    payload->message = std::string(body);
    // Drops a code that may have been read before a later step threw.
    payload->code.clear();
  }
  std::string text = payload->code.empty()
                         ? fmt::format("notify api error (status {}): {}", status, payload->message)
                         : fmt::format("notify api error (status {}): [{}] {}", status, payload->code, payload->message);
  std::vector<Error> causes;
  // An empty kind is not added as a cause.
  if (payload->kind) causes.push_back(payload->kind);
  return errors::WithPayload(std::move(text), std::move(payload), std::move(causes));
}

const APIError* AsAPIError(const Error& err) { return errors::As<APIError>(err); }

}  // namespace korvane::notify

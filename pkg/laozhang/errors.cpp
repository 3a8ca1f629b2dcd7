/*
 * Builds the errors the client returns for answers with an error status. APIErrorFromBody takes
 * message, type and code from the body's record or uses its text, NewAPIError adds the kind for
 * the status, and Build writes the text and attaches payload and kind, so callers can match the
 * kind or read the fields. A payload is const once it is built, so WithDetails changes a copy and
 * builds a new error from it.
 */
#include "pkg/laozhang/errors.h"

#include <fmt/format.h>

#include "pkg/httpclient/json_wire.h"

namespace korvane::laozhang {

namespace wire = httpclient::wire;

const Error ErrInvalidConfig("invalid configuration");
const Error ErrRateLimit("rate limit exceeded");
const Error ErrServerError("server error");
const Error ErrInvalidRequest("invalid request");
const Error ErrUnauthorized("unauthorized");

Error ClassifyHTTPStatus(int status) {
  // The exact codes come before the range that contains them; otherwise 401 and 429 would be
  // classed as invalid requests.
  if (status == 401) return ErrUnauthorized;
  if (status == 429) return ErrRateLimit;
  if (status >= 400 && status <= 499) return ErrInvalidRequest;
  if (status >= 500 && status <= 599) return ErrServerError;
  return Error();
}

namespace {

Error Build(std::shared_ptr<const APIError> payload) {
  std::string text = payload->code.empty()
                         ? fmt::format("laozhang api error (status {}): {}", payload->status_code, payload->message)
                         : fmt::format("laozhang api error (status {}): [{}] {}", payload->status_code, payload->code,
                                       payload->message);
  // The text and the kind are read before the payload is moved away. A status without a kind, such
  // as 302, adds no cause.
  std::vector<Error> causes;
  if (payload->kind) causes.push_back(payload->kind);
  return errors::WithPayload(std::move(text), std::move(payload), std::move(causes));
}

}  // namespace

Error NewAPIError(int status_code, std::string message, std::string type, std::string code) {
  auto payload = std::make_shared<APIError>();
  payload->status_code = status_code;
  payload->message = std::move(message);
  payload->type = std::move(type);
  payload->code = std::move(code);
  payload->kind = ClassifyHTTPStatus(status_code);
  return Build(std::move(payload));
}

namespace {
// Error texts quote at most this much of an answer's body.
constexpr size_t kMaxQuotedBody = 4096;
}  // namespace

Error APIErrorFromBody(int status, const std::string& body, bool parse_record) {
  if (parse_record) {
    try {
      wire::json parsed = wire::json::parse(body);
      wire::RequireObject(parsed, "error body");
      std::string message, type, code;
      if (auto it = parsed.find("error"); it != parsed.end() && !it->is_null()) {
        // An "error" that is a plain string throws here, and the raw body becomes the message.
        wire::RequireObject(*it, "error");
        wire::Field(*it, "message", message);
        wire::Field(*it, "type", type);
        wire::Field(*it, "code", code);
      }
      // The record decides, even with an empty message: "[code] " says more
      // than the raw body would.
      return NewAPIError(status, std::move(message), std::move(type), std::move(code));
    } catch (const std::exception&) {
      // Not the relay's error record: the raw text below says what happened.
    }
  }
  return NewAPIError(status, wire::Cut(body, kMaxQuotedBody));
}

// The result points into the payload that err holds, so keep err alive while using it.
const APIError* AsAPIError(const Error& err) { return errors::As<APIError>(err); }

Error WithDetails(const Error& err, const std::string& key, const std::string& value) {
  const APIError* current = AsAPIError(err);
  if (current == nullptr) return err;
  auto copy = std::make_shared<APIError>(*current);
  // Replaces an earlier value under the same key. Build leaves the details out of the text, so
  // they are read through AsAPIError.
  copy->details[key] = value;
  return Build(std::move(copy));
}

}  // namespace korvane::laozhang

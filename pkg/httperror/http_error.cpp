/*
 * Builds errors whose payload is an HTTPError and finds that payload again in a tree of causes.
 * The constructors, WithCause and WithDetails all end in Make, which keeps the client message in
 * the payload and puts the longer text, cause included, on the Error. The last two locate the
 * first HTTPError node, copy its payload and build a new Error from it, so text added by wrappers
 * around that node is not carried over. AnswerFor does its own second search for a 503.
 */
#include "pkg/httperror/http_error.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "pkg/http/http.h"

namespace korvane::httperror {
namespace {

// The node of err's cause tree that carries the first HTTPError, found in the
// same depth-first order as errors::As.
const Error* FindHTTPErrorNode(const Error& err) {
  if (!err) return nullptr;
  // The node is returned rather than its payload because WithDetails also needs the causes stored
  // beside it.
  if (dynamic_cast<const HTTPError*>(err.payload()) != nullptr) return &err;
  for (const Error& cause : err.causes()) {
    if (const Error* found = FindHTTPErrorNode(cause)) return found;
  }
  return nullptr;
}

// Builds the Error that carries payload, with the text "message" or
// "message: cause".
Error Make(std::shared_ptr<const HTTPError> payload, const Error& cause) {
  // With message "could not save" and cause "storage down" the Error reads "could not save:
  // storage down", while the payload's message() stays "could not save".
  std::string text = payload->message();
  std::vector<Error> causes;
  if (cause) {
    text += ": ";
    text += cause.message();
    causes.push_back(cause);
  }
  return errors::WithPayload(std::move(text), std::move(payload), std::move(causes));
}

// The cause kept by the node that carries an HTTPError (empty when none).
Error CauseOf(const Error& node) { return node.causes().empty() ? Error() : node.causes().front(); }

}  // namespace

HTTPError::HTTPError(int status, std::string code, std::string message, std::shared_ptr<const Details> details)
    : status_(status), code_(std::move(code)), message_(std::move(message)), details_(std::move(details)) {}

bool HTTPError::Matches(const Error& target) const {
  // The search covers target's causes too, so a wrapped HTTPError still matches.
  const HTTPError* other = AsHTTPError(target);
  return other != nullptr && other->status_ == status_;
}

Error New(int status, std::string code, std::string message) {
  return Make(std::make_shared<const HTTPError>(status, std::move(code), std::move(message)), Error());
}

// BadRequest and Validation share status 400, so they match each other under errors::Is and differ
// only in their code.
Error BadRequest(std::string message) { return New(http::status::kBadRequest, code::kBadRequest, std::move(message)); }
Error Validation(std::string message) { return New(http::status::kBadRequest, code::kValidation, std::move(message)); }
Error Unauthorized(std::string message) {
  return New(http::status::kUnauthorized, code::kUnauthorized, std::move(message));
}
Error Forbidden(std::string message) { return New(http::status::kForbidden, code::kForbidden, std::move(message)); }
Error NotFound(std::string message) { return New(http::status::kNotFound, code::kNotFound, std::move(message)); }
Error Conflict(std::string message) { return New(http::status::kConflict, code::kConflict, std::move(message)); }
Error TooManyRequests(std::string message) {
  return New(http::status::kTooManyRequests, code::kTooManyRequests, std::move(message));
}
Error UnprocessableEntity(std::string message) {
  return New(http::status::kUnprocessableEntity, code::kUnprocessableEntity, std::move(message));
}
Error Internal(std::string message) {
  return New(http::status::kInternalServerError, code::kInternal, std::move(message));
}

const HTTPError* AsHTTPError(const Error& err) { return errors::As<HTTPError>(err); }

namespace {

// An HTTPError with another status does not end this search, so a 503 beneath a 500 is still
// reached.
const HTTPError* FindUnavailable(const Error& err) {
  if (!err) return nullptr;
  if (auto* p = dynamic_cast<const HTTPError*>(err.payload()); p != nullptr && p->status() == 503) return p;
  for (const Error& cause : err.causes()) {
    if (const HTTPError* found = FindUnavailable(cause)) return found;
  }
  return nullptr;
}

}  // namespace

const HTTPError* AnswerFor(const Error& err) {
  const HTTPError* first = AsHTTPError(err);
  // A 404 caused by a 503 stays a 404; only a first status of 500, or no HTTPError, lets the 503
  // take over.
  if (first != nullptr && first->status() != 500) return first;
  const HTTPError* unavailable = FindUnavailable(err);
  return unavailable != nullptr ? unavailable : first;
}

Error WithCause(const Error& err, const Error& cause) {
  const Error* node = FindHTTPErrorNode(err);
  if (node == nullptr) {
    return Make(std::make_shared<const HTTPError>(http::status::kInternalServerError, code::kInternal, err.message()),
                cause);
  }
  // The cast holds because FindHTTPErrorNode returns only nodes whose payload passed its
  // dynamic_cast. The copy shares the details, and the given cause takes the place of the node's
  // old one.
  return Make(std::make_shared<const HTTPError>(*static_cast<const HTTPError*>(node->payload())), cause);
}

Error WithDetails(const Error& err, Details details) {
  auto shared = std::make_shared<const Details>(std::move(details));
  const Error* node = FindHTTPErrorNode(err);
  if (node == nullptr) {
    // Here err survives only as the message text; the new error has no cause.
    return Make(std::make_shared<const HTTPError>(http::status::kInternalServerError, code::kInternal, err.message(),
                                                  std::move(shared)),
                Error());
  }
  const auto* found = static_cast<const HTTPError*>(node->payload());
  return Make(std::make_shared<const HTTPError>(found->status(), found->code(), found->message(), std::move(shared)),
              CauseOf(*node));
}

}  // namespace korvane::httperror

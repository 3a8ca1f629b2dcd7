/*
 * Turns errors returned by handlers into error responses: Wrap runs the handler and passes a
 * non-empty error to WriteErrorFromErr, which picks the status and body.
 */
#include "pkg/app/handler.h"

#include <nlohmann/json.hpp>

#include "pkg/httperror/http_error.h"
#include "pkg/httpresponse/writer.h"

namespace korvane::app {

http::Handler Wrap(HandlerFunc handler) {
  return [handler = std::move(handler)](http::ResponseWriter& w, http::Request& r) {
    // A handler that has already written its answer must return an empty error, or an error
    // envelope goes to the same writer as well.
    if (Error err = handler(w, r)) WriteErrorFromErr(w, r, err);
  };
}

void WriteErrorFromErr(http::ResponseWriter& w, const http::Request& r, const Error& err) {
  if (const httperror::HTTPError* http_error = httperror::AnswerFor(err)) {
    if (const httperror::Details* details = http_error->details()) {
      httpresponse::WriteError(w, r, http_error->status(), http_error->code(), http_error->message(), *details);
    } else {
      httpresponse::WriteError(w, r, http_error->status(), http_error->code(), http_error->message());
    }
    return;
  }
  httpresponse::WriteError(w, r, http::status::kInternalServerError, httperror::code::kInternal, "internal error");
}

}  // namespace korvane::app

/*
 * Turns a failed decode or a list of rule violations into the HTTP errors that the Bind templates
 * return, so the texts sent to clients are chosen here.
 */
#include "pkg/app/bind.h"

#include <nlohmann/json.hpp>

#include "pkg/httperror/http_error.h"

namespace korvane::app::bind_detail {

Error BodyError(const Error& decode_error) {
  // The decode error's own text is dropped; the client sees one of two fixed messages.
  if (errors::Is(decode_error, httpresponse::ErrEmptyBody)) {
    return httperror::BadRequest("request body is required");
  }
  return httperror::BadRequest("invalid request body");
}

Error ValidationError(const std::vector<httpvalidation::ValidationDetail>& details) {
  httperror::Details list = httperror::Details::array();
  for (const httpvalidation::ValidationDetail& detail : details) {
    list.push_back(httperror::Details{{"field", detail.field}, {"message", detail.message}});
  }
  return httperror::WithDetails(httperror::Validation("validation failed"), std::move(list));
}

}  // namespace korvane::app::bind_detail

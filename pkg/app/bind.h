// Bind and BindAndValidate: decode a JSON request body into a request record
// and check its rules, answering with the client messages of the API.
#pragma once

#include <vector>

#include "pkg/errors/error.h"
#include "pkg/http/http.h"
#include "pkg/httpresponse/decode.h"
#include "pkg/httpvalidation/validation.h"
#include "pkg/record/record.h"

namespace korvane::app {

namespace bind_detail {
Error BodyError(const Error& decode_error);
Error ValidationError(const std::vector<httpvalidation::ValidationDetail>& details);
}  // namespace bind_detail

// Decodes the body into target. Fails with 400 "BAD_REQUEST" and
// "request body is required" for an empty body, else "invalid request body".
template <class T>
Error Bind(const http::Request& r, T& target) {
  Error err = httpresponse::DecodeJSON(r, target);
  if (err) return bind_detail::BodyError(err);
  return Error();
}

// Bind, then the record's validation rules. Fails with 400
// "VALIDATION_ERROR" "validation failed" and the list of problems as details.
template <record::Record T>
Error BindAndValidate(const http::Request& r, T& target) {
  if (Error err = Bind(r, target)) return err;
  std::vector<httpvalidation::ValidationDetail> details = httpvalidation::ValidateStruct(target);
  if (!details.empty()) return bind_detail::ValidationError(details);
  return Error();
}

// The record's validation rules alone, for a record filled from elsewhere
// than the body (query parameters); fails like BindAndValidate.
template <record::Record T>
Error Validate(T& target) {
  std::vector<httpvalidation::ValidationDetail> details = httpvalidation::ValidateStruct(target);
  if (!details.empty()) return bind_detail::ValidationError(details);
  return Error();
}

}  // namespace korvane::app

// Request validation for handlers: validates a request record with the shared
// validator and describes each failure as a ValidationDetail with a readable
// English message, ready to be the details of a 400 "VALIDATION_ERROR".
//
//   std::vector<ValidationDetail> details = ValidateStruct(request);
//   // [{"field": "email", "message": "email must be a valid email address"}]
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "pkg/errors/error.h"
#include "pkg/httpvalidation/validator.h"
#include "pkg/record/record.h"

namespace korvane::httpvalidation {

struct ValidationDetail {
  std::string field{};    // the failing field's name, first letter lower-cased
  std::string message{};  // what is wrong, naming the field as the record does

  friend bool operator==(const ValidationDetail&, const ValidationDetail&) = default;
};

// {"field": ..., "message": ...}, in that order.
void to_json(nlohmann::json& out, const ValidationDetail& detail);
void to_json(nlohmann::ordered_json& out, const ValidationDetail& detail);

// The message for one failed rule, e.g. "password must be at least 8 characters".
std::string Message(const FieldError& failure);

// The details for a validation outcome: one per failed field, in field order;
// an error (a mistake in a record's tags) becomes the single detail
// {"unknown", the error's text}.
std::vector<ValidationDetail> Details(const Result<std::vector<FieldError>>& outcome);

// Validates a request record with the shared validator; empty when valid.
template <record::Record R>
std::vector<ValidationDetail> ValidateStruct(R& record) {
  return Details(Validator().Validate(record));
}

// Anything that is not a request record cannot be validated field by field.
template <class T>
  requires(!record::Record<std::remove_const_t<T>>)
std::vector<ValidationDetail> ValidateStruct(T&) {
  return Details(Fail(errors::New("validation: value is not a request record")));
}

}  // namespace korvane::httpvalidation

// The rules of the tag language and how each judges a field. Internal to the
// validator; the messages for failed rules live in validation.h.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "pkg/errors/error.h"
#include "pkg/httpvalidation/field_value.h"
#include "pkg/httpvalidation/validator.h"

namespace korvane::httpvalidation::rules {

struct Rule {
  std::string_view name;
  std::string_view param;  // text after "=", "" when none
};

// Splits a tag into rules ("required,min=8" -> required, min 8). Fails for an
// empty rule, an unknown rule name, or a missing parameter.
Result<std::vector<Rule>> ParseTag(std::string_view tag);

// The regular expressions of the text rules, compiled once.
struct Patterns {
  Patterns();
  RE2 phone;
  RE2 slug;
  RE2 hex_color;
  RE2 e164;
  RE2 alpha;
  RE2 alphanum;
  RE2 numeric;
};

// True when the value passes the rule; an error when the rule cannot apply
// to this kind of value or its parameter is malformed. "required" and
// "omitempty" are handled by the caller. `fields` are the record's fields,
// for the rules that compare with another field.
Result<bool> Check(const Rule& rule, const FieldValue& value, std::span<const detail::FieldEntry> fields,
                   const Patterns& patterns);

// "required": present and, unless held by an optional, not the zero value.
bool HasValue(const FieldValue& value);

}  // namespace korvane::httpvalidation::rules

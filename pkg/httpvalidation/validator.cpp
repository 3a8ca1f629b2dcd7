/*
 * Applies the rules in a record's tags to its field values and collects the failures. CheckFields
 * parses a field's tag, runs the rules from left to right and then descends into a nested record
 * through the field's callback. A value that breaks a rule is appended to the failures, while a
 * mistake in a tag is returned as an Error and ends the walk. Validator supplies one shared
 * instance with its patterns already built.
 */
#include "pkg/httpvalidation/validator.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "pkg/httpvalidation/rules.h"

namespace korvane::httpvalidation {

bool FieldValue::IsEmpty() const {
  // For an optional, presence decides: one holding 0 or an empty text isn't empty.
  if (optional) return kind == Kind::kAbsent;
  switch (kind) {
    case Kind::kText: return text.empty();
    case Kind::kInt: return int_value == 0;
    case Kind::kFloat: return float_value == 0;
    case Kind::kBool: return !bool_value;
    case Kind::kList: return size == 0;
    case Kind::kRecord: return false;
    case Kind::kAbsent: return true;
  }
  // Reached only if kind holds none of the values handled above.
  return true;
}

FieldValue JsonFieldValue(const nlohmann::json& json) {
  FieldValue value;
  // Marking every JSON value as optional makes null the one empty case, so a JSON 0, false or []
  // counts as present.
  value.optional = true;
  switch (json.type()) {
    case nlohmann::json::value_t::string:
      value.kind = FieldValue::Kind::kText;
      value.text = json.get_ref<const std::string&>();
      break;
    case nlohmann::json::value_t::boolean:
      value.kind = FieldValue::Kind::kBool;
      value.bool_value = json.get<bool>();
      break;
    case nlohmann::json::value_t::number_integer:
      value.kind = FieldValue::Kind::kInt;
      value.int_value = json.get<int64_t>();
      break;
    case nlohmann::json::value_t::number_unsigned:
      // Values up to 9223372036854775807 fit int64_t. From 9223372036854775808 on, the number is
      // kept as a double, which may round it but doesn't turn it negative.
      if (json.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        value.kind = FieldValue::Kind::kInt;
        value.int_value = json.get<int64_t>();
      } else {
        value.kind = FieldValue::Kind::kFloat;
        value.float_value = json.get<double>();
      }
      break;
    case nlohmann::json::value_t::number_float:
      value.kind = FieldValue::Kind::kFloat;
      value.float_value = json.get<double>();
      break;
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::binary:
      value.kind = FieldValue::Kind::kList;
      // An array counts its elements and an object its members, so [1,2,3] has size 3.
      value.size = json.size();
      break;
    // Covers null.
    default:
      value.kind = FieldValue::Kind::kAbsent;
      break;
  }
  return value;
}

StructValidator::StructValidator() : patterns_(std::make_unique<const rules::Patterns>()) {}
// Defined here, where rules::Patterns is a complete type, because deleting the owned object
// requires that.
StructValidator::~StructValidator() = default;

// Returns an empty Error when the walk completes, even if failures were added. When it returns an
// error, the list may already hold entries from earlier fields.
Error StructValidator::CheckFields(std::span<const detail::FieldEntry> fields, const std::string& prefix,
                                   std::vector<FieldError>& failures) const {
  for (const detail::FieldEntry& field : fields) {
    auto programming_error = [&](const Error& cause) {
      return errors::Newf("validation: field \"{}{}\", tag \"{}\": {}", prefix, field.name, field.rules, cause);
    };
    // Parsing comes before any look at the value, so an unknown rule is reported even when the
    // field is absent.
    Result<std::vector<rules::Rule>> parsed = rules::ParseTag(field.rules);
    if (!parsed) return programming_error(parsed.error());

    const FieldValue& value = field.value;
    bool failed = false;
    for (const rules::Rule& rule : *parsed) {
      if (rule.name == "omitempty") {
        // Affects only the rules after it: "min=3,omitempty" would still check min on an empty
        // text. Leaving the loop here doesn't count as a failure.
        if (value.IsEmpty()) break;
        continue;
      }
      bool passed = true;
      if (rule.name == "required") {
        passed = rules::HasValue(value);
      } else if (value.kind == FieldValue::Kind::kAbsent) {
        // Continues instead of leaving the loop, so a "required" later in the tag is still
        // applied.
        continue;  // an absent optional answers only to "required"
      } else if (value.kind == FieldValue::Kind::kRecord) {
        return programming_error(errors::Newf("rule \"{}\" does not apply to a record", rule.name));
      } else {
        Result<bool> checked = rules::Check(rule, value, fields, *patterns_);
        if (!checked) return programming_error(checked.error());
        passed = *checked;
      }
      if (!passed) {
        failures.push_back(FieldError{
            .path = prefix + std::string(field.name),
            .field = std::string(field.name),
            .tag = std::string(rule.name),
            .param = std::string(rule.param),
            .text = value.IsText(),
        });
        failed = true;
        // The first failed rule ends the field, so one field entry adds at most one failure of its
        // own.
        break;
      }
    }
    // A field that failed its own rules isn't descended into. Otherwise the prefix grows by one
    // segment, so DisplayName inside profile gets the path "profile.DisplayName".
    if (!failed && field.nested) {
      if (Error err = field.nested(*this, prefix + std::string(field.name) + ".", failures)) return err;
    }
  }
  return {};
}

const StructValidator& Validator() {
  // Built on the first call. The language guarantees that concurrent first calls construct it
  // once, and callers get a const reference.
  static const StructValidator validator;
  return validator;
}

}  // namespace korvane::httpvalidation

/*
 * Turns the validator's outcome into details that can be sent to a client. Details maps each
 * FieldError to a pair: DetailField shortens the path to a field name, and Message picks an
 * English sentence by rule tag. An error outcome bypasses both and becomes a single entry. The
 * to_json overloads then write a detail as a JSON object.
 */
#include "pkg/httpvalidation/validation.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace korvane::httpvalidation {
namespace {

// The last dot-separated segment of a path, its first letter lower-cased.
std::string DetailField(std::string_view path) {
  // "profile.DisplayName" becomes "DisplayName" here and "displayName" below. A path without a dot
  // is kept whole.
  if (size_t dot = path.rfind('.'); dot != std::string_view::npos) path.remove_prefix(dot + 1);
  std::string field(path);
  // The empty check comes first because field[0] is read next. Letters outside A to Z stay as they
  // are.
  if (!field.empty() && field[0] >= 'A' && field[0] <= 'Z') field[0] = static_cast<char>(field[0] - 'A' + 'a');
  return field;
}

}  // namespace

void to_json(nlohmann::json& out, const ValidationDetail& detail) {
  out = nlohmann::json::object();
  out["field"] = detail.field;
  out["message"] = detail.message;
}

// ordered_json is a separate type that keeps insertion order, so "field" must be assigned before
// "message". Plain json sorts its keys, which gives the same order.
void to_json(nlohmann::ordered_json& out, const ValidationDetail& detail) {
  out = nlohmann::ordered_json::object();
  out["field"] = detail.field;
  out["message"] = detail.message;
}

// The sentence uses failure.field with its original capitals, so a detail can pair the field
// "displayName" with "DisplayName is required". Tags are compared exactly.
std::string Message(const FieldError& failure) {
  const std::string& name = failure.field;
  const std::string& param = failure.param;
  const std::string& tag = failure.tag;
  if (tag == "required") return fmt::format("{} is required", name);
  if (tag == "email") return fmt::format("{} must be a valid email address", name);
  if (tag == "min") {
    return failure.text ? fmt::format("{} must be at least {} characters", name, param)
                        : fmt::format("{} must be at least {}", name, param);
  }
  if (tag == "max") {
    return failure.text ? fmt::format("{} must be at most {} characters", name, param)
                        : fmt::format("{} must be at most {}", name, param);
  }
  // The text flag picks the wording. Anything that isn't text gets "items", even a number: 4
  // against len=3 reads "must have exactly 3 items".
  if (tag == "len") {
    return failure.text ? fmt::format("{} must be exactly {} characters", name, param)
                        : fmt::format("{} must have exactly {} items", name, param);
  }
  // The comparison tags have one wording for all kinds, so a text judged by its length also reads
  // "greater than 2", with no mention of characters.
  if (tag == "gt") return fmt::format("{} must be greater than {}", name, param);
  if (tag == "gte") return fmt::format("{} must be greater than or equal to {}", name, param);
  if (tag == "lt") return fmt::format("{} must be less than {}", name, param);
  if (tag == "lte") return fmt::format("{} must be less than or equal to {}", name, param);
  if (tag == "oneof") return fmt::format("{} must be one of: {}", name, param);
  if (tag == "url") return fmt::format("{} must be a valid URL", name);
  if (tag == "uuid") return fmt::format("{} must be a valid UUID", name);
  if (tag == "uuid_or_empty") return fmt::format("{} must be a valid UUID or empty", name);
  if (tag == "e164" || tag == "phone") return fmt::format("{} must be a valid phone number in E.164 format", name);
  if (tag == "slug") return fmt::format("{} must be a valid slug (lowercase letters, numbers, hyphens)", name);
  if (tag == "hex_color") return fmt::format("{} must be a valid hex color code", name);
  if (tag == "alpha") return fmt::format("{} must contain only alphabetic characters", name);
  if (tag == "alphanum") return fmt::format("{} must contain only alphanumeric characters", name);
  if (tag == "numeric") return fmt::format("{} must be numeric", name);
  if (tag == "eqfield") return fmt::format("{} must equal {}", name, param);
  if (tag == "nefield") return fmt::format("{} must not equal {}", name, param);
  if (tag == "datetime") return fmt::format("{} must be a valid datetime in format {}", name, param);
  // A rule without a sentence above still yields a message that names its tag.
  return fmt::format("{} failed validation ({})", name, tag);
}

std::vector<ValidationDetail> Details(const Result<std::vector<FieldError>>& outcome) {
  // The outcome holds either an error or a list, so failures found before a tag mistake don't
  // appear beside it.
  if (!outcome) return {ValidationDetail{"unknown", outcome.error().message()}};
  std::vector<ValidationDetail> details;
  details.reserve(outcome->size());
  for (const FieldError& failure : *outcome) {
    details.push_back(ValidationDetail{DetailField(failure.path), Message(failure)});
  }
  return details;
}

}  // namespace korvane::httpvalidation

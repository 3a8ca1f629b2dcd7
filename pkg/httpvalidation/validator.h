// The struct validator: walks a request record (pkg/record/record.h) and
// checks each field against the rules of its tag, such as
// "required,min=8,max=72". Validator() is the one shared instance.
//
// Rules run in tag order and a field reports only its first failure.
// "omitempty" skips the rest of the tag for an empty value; an absent
// optional skips every rule but "required". Nested records (plain, in an
// optional, or the entries of a list of records once the list itself passes)
// are validated field by field; an entry's fields are named as the entry's
// own record names them, under the path "list[i].". Rule names and parameters are checked when the record is
// validated: a mistake in a tag is a programming error and makes Validate
// fail instead of reporting a field.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "pkg/errors/error.h"
#include "pkg/httpvalidation/field_value.h"
#include "pkg/record/record.h"

namespace korvane::httpvalidation {

// One failed rule of one field.
struct FieldError {
  std::string path{};   // names from the outermost record, joined by ".": "profile.DisplayName"
  std::string field{};  // the field's name as the record gives it: "DisplayName"
  std::string tag{};    // the rule: "min"
  std::string param{};  // its parameter as written: "8"
  bool text = false;    // the field holds text

  friend bool operator==(const FieldError&, const FieldError&) = default;
};

class StructValidator;

namespace rules {
struct Patterns;
}  // namespace rules

namespace detail {

struct FieldEntry {
  std::string_view name{};
  std::string_view rules{};
  FieldValue value;
  // For a present nested record: validates it with the given path prefix.
  std::function<Error(const StructValidator&, const std::string&, std::vector<FieldError>&)> nested;
};

using record::IsOptional;
using record::IsVector;
template <class T>
inline constexpr bool kUnsupported = false;

template <class T>
void Fill(T& member, FieldEntry& entry);

// The visitor handed to a record's Describe.
class Collector {
 public:
  template <class T>
  void operator()(std::string_view name, T& member, std::string_view rules) {
    FieldEntry entry{name, rules, {}, {}};
    Fill(member, entry);
    entries.push_back(std::move(entry));
  }
  std::vector<FieldEntry> entries;
};

}  // namespace detail

class StructValidator {
 public:
  StructValidator();
  ~StructValidator();
  StructValidator(const StructValidator&) = delete;
  StructValidator& operator=(const StructValidator&) = delete;

  // The failures of every field, in field order (empty when the record is
  // valid); an error for a mistake in a tag. Safe to call concurrently.
  template <record::Record R>
  Result<std::vector<FieldError>> Validate(R& record) const {
    std::vector<FieldError> failures;
    if (Error err = ValidateRecord(record, "", failures)) return Fail(err);
    return failures;
  }

  // Used by the templates: validates one record whose fields sit under `prefix`.
  template <record::Record R>
  Error ValidateRecord(R& record, const std::string& prefix, std::vector<FieldError>& failures) const {
    detail::Collector collector;
    record.Describe(collector);
    return CheckFields(collector.entries, prefix, failures);
  }
  Error CheckFields(std::span<const detail::FieldEntry> fields, const std::string& prefix,
                    std::vector<FieldError>& failures) const;

 private:
  std::unique_ptr<const rules::Patterns> patterns_;
};

// The shared validator, built on first use (once, also under concurrent
// first calls).
const StructValidator& Validator();

namespace detail {

template <class T>
void Fill(T& member, FieldEntry& entry) {
  using U = std::remove_cv_t<T>;
  FieldValue& value = entry.value;
  if constexpr (std::is_same_v<U, std::string>) {
    value.kind = FieldValue::Kind::kText;
    value.text = member;
  } else if constexpr (std::is_same_v<U, bool>) {
    value.kind = FieldValue::Kind::kBool;
    value.bool_value = member;
  } else if constexpr (std::is_integral_v<U>) {
    static_assert(sizeof(U) < sizeof(int64_t) || std::is_signed_v<U>, "64-bit unsigned fields are not supported");
    value.kind = FieldValue::Kind::kInt;
    value.int_value = static_cast<int64_t>(member);
  } else if constexpr (std::is_floating_point_v<U>) {
    value.kind = FieldValue::Kind::kFloat;
    value.float_value = static_cast<double>(member);
  } else if constexpr (IsOptional<U>::value) {
    if (member.has_value()) {
      Fill(*member, entry);
    } else {
      value.kind = FieldValue::Kind::kAbsent;
    }
    value.optional = true;
  } else if constexpr (IsVector<U>::value) {
    value.kind = FieldValue::Kind::kList;
    value.size = member.size();
    if constexpr (record::Record<typename U::value_type>) {
      entry.nested = [&member](const StructValidator& validator, const std::string& prefix,
                               std::vector<FieldError>& failures) {
        // prefix is "<list>.": each entry sits under "<list>[i].".
        const std::string list = prefix.substr(0, prefix.size() - 1);
        for (size_t i = 0; i < member.size(); ++i) {
          if (Error err = validator.ValidateRecord(member[i], list + "[" + std::to_string(i) + "].", failures)) {
            return err;
          }
        }
        return Error();
      };
    }
  } else if constexpr (std::is_same_v<U, nlohmann::json>) {
    value = JsonFieldValue(member);
  } else if constexpr (record::Record<U>) {
    value.kind = FieldValue::Kind::kRecord;
    entry.nested = [&member](const StructValidator& validator, const std::string& prefix,
                             std::vector<FieldError>& failures) {
      return validator.ValidateRecord(member, prefix, failures);
    };
  } else {
    static_assert(kUnsupported<U>, "unsupported field type in a request record");
  }
}

}  // namespace detail
}  // namespace korvane::httpvalidation

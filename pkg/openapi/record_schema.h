// RecordSchema: the JSON Schema of a request record (pkg/record/record.h),
// made from the same field list and validation tags that the body decoder
// and the validator walk, so that a described body cannot drift from the one
// a handler accepts.
//
//   Schema body = RecordSchema<LoginRequest>();
//   // {"type": "object", "required": ["email", "password"], "properties": {
//   //   "email": {"type": "string", "format": "email", "minLength": 1, "maxLength": 320}, ...}}
//
// Rules become keywords: "required" puts the key in the required list and
// refuses the empty value (minLength or minItems 1, a non-zero number is not
// expressible and stays a description); "min", "max" and "len" bound a text's
// characters, a list's entries or a number's value; "oneof" is an enum;
// "email" and "url" are formats. "omitempty" keeps the empty text allowed,
// so a minimum after it is left out. Other rules are named in the field's
// description.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "pkg/openapi/schema.h"
#include "pkg/record/record.h"

namespace korvane::openapi {

namespace record_schema_detail {

enum class Kind { kText, kNumber, kList, kOther };

// Applies one field's validation tags to its schema; returns whether the
// field is required.
bool ApplyRules(Schema& schema, Kind kind, std::string_view rules);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
Schema FieldSchema(Kind& kind);

template <class R>
Schema ObjectOf();

class Collector {
 public:
  template <class T>
  void operator()(std::string_view name, T&, std::string_view rules) {
    Kind kind = Kind::kOther;
    Schema schema = FieldSchema<T>(kind);
    bool required = ApplyRules(schema, kind, rules);
    if (required) names.emplace_back(name);  // an optional too: the rule refuses it absent
    properties[std::string(name)] = std::move(schema);
  }

  Properties properties;
  std::vector<std::string> names;
};

template <class T>
Schema FieldSchema(Kind& kind) {
  if constexpr (IsOptional<T>::value) {
    return FieldSchema<typename T::value_type>(kind);
  } else if constexpr (std::is_same_v<T, std::string>) {
    kind = Kind::kText;
    return String();
  } else if constexpr (std::is_same_v<T, bool>) {
    return Schema().Set("type", "boolean");
  } else if constexpr (std::is_same_v<T, int>) {
    kind = Kind::kNumber;
    return Int().Format("int32");
  } else if constexpr (std::is_same_v<T, int64_t>) {
    kind = Kind::kNumber;
    return Int().Format("int64");
  } else if constexpr (std::is_same_v<T, double>) {
    kind = Kind::kNumber;
    return Schema().Set("type", "number");
  } else if constexpr (IsVector<T>::value) {
    kind = Kind::kList;
    Kind item_kind = Kind::kOther;
    return Array(FieldSchema<typename T::value_type>(item_kind));
  } else if constexpr (record::Record<T>) {
    return ObjectOf<T>();
  } else {
    // A free-form JSON value: any JSON.
    return Schema();
  }
}

template <class R>
Schema ObjectOf() {
  R record{};
  Collector collector;
  record.Describe(collector);
  return Object(std::move(collector.properties), std::move(collector.names));
}

}  // namespace record_schema_detail

template <record::Record R>
Schema RecordSchema() {
  return record_schema_detail::ObjectOf<R>();
}

}  // namespace korvane::openapi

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
// description. The entries of a list of records are not validated, so their
// schema has the fields' types only.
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

using record::IsOptional;
using record::IsVector;

// `checked`: whether the validator applies the rules of the fields (it does
// not inside the entries of a list of records).
template <class T>
Schema FieldSchema(Kind& kind, bool checked);

template <class R>
Schema ObjectOf(bool checked);

class Collector {
 public:
  explicit Collector(bool checked) : checked_(checked) {}

  template <class T>
  void operator()(std::string_view name, T&, std::string_view rules) {
    Kind kind = Kind::kOther;
    Schema schema = FieldSchema<T>(kind, checked_);
    // An optional too: "required" refuses it absent.
    if (checked_ && ApplyRules(schema, kind, rules)) names.emplace_back(name);
    properties[std::string(name)] = std::move(schema);
  }

  Properties properties;
  std::vector<std::string> names;

 private:
  bool checked_;
};

template <class T>
Schema FieldSchema(Kind& kind, bool checked) {
  if constexpr (IsOptional<T>::value) {
    return FieldSchema<typename T::value_type>(kind, checked);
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
    return Array(FieldSchema<typename T::value_type>(item_kind, false));
  } else if constexpr (record::Record<T>) {
    return ObjectOf<T>(checked);
  } else {
    // A free-form JSON value: any JSON.
    return Schema();
  }
}

template <class R>
Schema ObjectOf(bool checked) {
  R record{};
  Collector collector(checked);
  record.Describe(collector);
  return Object(std::move(collector.properties), std::move(collector.names));
}

}  // namespace record_schema_detail

template <record::Record R>
Schema RecordSchema() {
  return record_schema_detail::ObjectOf<R>(true);
}

}  // namespace korvane::openapi

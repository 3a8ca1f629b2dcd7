// How the validator sees one field of a request record: its kind and value,
// taken from the member without copying text. Built by the record walker in
// validator.h; the rules in rules.h read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace korvane::httpvalidation {

struct FieldValue {
  enum class Kind {
    kText,
    kInt,
    kFloat,
    kBool,
    kList,    // a list (or a JSON object): rules count its items
    kRecord,  // a nested request record
    kAbsent,  // an empty optional, or JSON null
  };

  Kind kind = Kind::kAbsent;
  // Held by an optional or a free-form JSON value: being present satisfies
  // "required", and only absence counts as empty for "omitempty".
  bool optional = false;
  std::string_view text{};  // kText
  int64_t int_value = 0;    // kInt
  double float_value = 0;   // kFloat
  bool bool_value = false;  // kBool
  size_t size = 0;          // kList

  bool IsText() const { return kind == Kind::kText; }
  // The zero value of its kind: "", 0, false, no items, or absent. A present
  // optional is never empty.
  bool IsEmpty() const;
};

// The view of a free-form JSON member: text, numbers and booleans as
// themselves, arrays and objects as lists, null as absent.
FieldValue JsonFieldValue(const nlohmann::json& value);

}  // namespace korvane::httpvalidation

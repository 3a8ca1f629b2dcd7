/*
 * Translates a comma-separated validation tag into JSON Schema keywords on a field's schema.
 * ApplyRules takes the rules from left to right, picks keyword names by the field's kind, and
 * gathers what it has no keyword for into the description. Order matters, because omitempty
 * affects only the rules that follow it.
 */
#include "pkg/openapi/record_schema.h"

#include <charconv>
#include <sstream>

namespace korvane::openapi::record_schema_detail {
namespace {

// Accepts only a whole base-10 integer: "12" gives 12, while "", "1.5", "12a" and values too large
// for long long give nullopt.
std::optional<long long> Number(std::string_view text) {
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The keyword a bound sets for a field of this kind.
const char* LowerKeyword(Kind kind) {
  return kind == Kind::kText ? "minLength" : kind == Kind::kList ? "minItems" : "minimum";
}
const char* UpperKeyword(Kind kind) {
  return kind == Kind::kText ? "maxLength" : kind == Kind::kList ? "maxItems" : "maximum";
}

}  // namespace

bool ApplyRules(Schema& schema, Kind kind, std::string_view rules) {
  bool required = false;
  bool omit_empty = false;
  std::vector<std::string> unexpressed;
  auto set_lower = [&](long long value) {
    if (omit_empty && kind == Kind::kText) return;  // the empty text stays allowed
    schema.Set(LowerKeyword(kind), value);
  };
  // Each pass takes one rule off the front. For "min=2,max=5" the first pass handles min with 2
  // and leaves "max=5"; the second finds no comma, which empties the view and ends the loop.
  while (!rules.empty()) {
    size_t comma = rules.find(',');
    std::string_view rule = rules.substr(0, comma);
    rules = comma == std::string_view::npos ? std::string_view() : rules.substr(comma + 1);
    std::string_view name = rule;
    std::string_view param;
    if (size_t eq = rule.find('='); eq != std::string_view::npos) {
      name = rule.substr(0, eq);
      param = rule.substr(eq + 1);
    }
    // A min, max or len without an integer parameter fails its branch below and falls through to
    // the description, as "min=1.5" does.
    std::optional<long long> number = Number(param);
    if (name == "required") {
      required = true;
      if (kind == Kind::kText || kind == Kind::kList) {
        // A minimum set earlier is kept: "min=3,required" stays at 3, while "required,min=3" sets
        // 1 and then replaces it with 3.
        if (!schema.json().contains(LowerKeyword(kind))) schema.Set(LowerKeyword(kind), 1);
      } else if (kind == Kind::kNumber) {
        unexpressed.emplace_back("must not be 0");
      }
    } else if (name == "omitempty") {
      omit_empty = true;
    } else if (name == "min" && number) {
      set_lower(*number);
    } else if (name == "max" && number) {
      schema.Set(UpperKeyword(kind), *number);
    } else if (name == "len" && number) {
      set_lower(*number);
      schema.Set(UpperKeyword(kind), *number);
    } else if (name == "oneof") {
      Value values = Value::array();
      std::istringstream words{std::string(param)};
      for (std::string word; words >> word;) {
        if (kind == Kind::kNumber) {
          if (std::optional<long long> n = Number(word)) values.push_back(*n);
        } else {
          values.push_back(word);
        }
      }
      // With omitempty the empty text is one of the values too.
      if (omit_empty && kind == Kind::kText) values.insert(values.begin(), "");
      schema.Set("enum", std::move(values));
    } else if (name == "email") {
      schema.Format("email");
    } else if (name == "url" || name == "http_url") {
      schema.Format("uri");
    } else {
      unexpressed.emplace_back(rule);
    }
  }
  if (!unexpressed.empty()) {
    std::string text = "Also checked: ";
    // For a number tagged "required,gt=5" this yields "Also checked: must not be 0, gt=5."
    for (size_t i = 0; i < unexpressed.size(); ++i) text += (i ? ", " : "") + unexpressed[i];
    schema.WithDescription(text + ".");
  }
  return required;
}

}  // namespace korvane::openapi::record_schema_detail

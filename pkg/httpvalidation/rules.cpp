/*
 * Splits a tag into rules and judges one field value against one rule at a time. ParseTag comes
 * first and lets through only known names with the parameters they need; Check then picks a path
 * by name, either a size, choice or field comparison, or a format check on the value's text form.
 * A false result means the value failed the rule, while an error means the rule cannot be applied
 * or its parameter is malformed. Parsed rules are views into the tag, so the tag's text must
 * outlive them.
 */
#include "pkg/httpvalidation/rules.h"

#include <array>
#include <charconv>
#include <string>

#include <fmt/format.h>

#include "pkg/httpvalidation/text_checks.h"
#include "pkg/httpvalidation/time_layout.h"

namespace korvane::httpvalidation::rules {
namespace {

using Kind = FieldValue::Kind;

// A name missing here is refused by ParseTag. A new name also needs a branch in Check, which
// otherwise ends in its "cannot be checked here" error.
constexpr std::array<std::string_view, 24> kKnownRules{
    "required", "omitempty", "email",    "min",   "max",      "len",       "oneof",         "gt",
    "gte",      "lt",        "lte",      "url",   "uuid",     "uuid_or_empty", "phone",     "slug",
    "hex_color", "e164",     "alpha",    "alphanum", "numeric", "eqfield",   "nefield",       "datetime"};

// "min" and "min=" are refused alike, because both leave the parameter empty.
constexpr std::array<std::string_view, 11> kRulesWithParam{"min",   "max",  "len",     "gt",      "gte",     "lt",
                                                           "lte",   "oneof", "eqfield", "nefield", "datetime"};

template <size_t N>
bool Contains(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::string_view known : names) {
    if (known == name) return true;
  }
  return false;
}

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kText: return "text";
    case Kind::kInt: return "integer";
    case Kind::kFloat: return "number";
    case Kind::kBool: return "boolean";
    case Kind::kList: return "list";
    case Kind::kRecord: return "record";
    case Kind::kAbsent: return "absent value";
  }
  return "value";
}

Error NotApplicable(const Rule& rule, Kind kind) {
  return errors::Newf("rule \"{}\" does not apply to a {}", rule.name, KindName(kind));
}

Result<int64_t> IntParam(const Rule& rule) {
  int64_t n = 0;
  const char* end = rule.param.data() + rule.param.size();
  // from_chars stops at the first character it cannot use, so the end pointer is compared too: "8"
  // passes, "8x" does not. A number too large for 64 bits comes back through ec.
  auto [ptr, ec] = std::from_chars(rule.param.data(), end, n);
  if (ec != std::errc() || ptr != end) {
    return Fail(errors::Newf("rule \"{}\" needs an integer parameter, got \"{}\"", rule.name, rule.param));
  }
  return n;
}

Result<double> FloatParam(const Rule& rule) {
  double n = 0;
  const char* end = rule.param.data() + rule.param.size();
  auto [ptr, ec] = std::from_chars(rule.param.data(), end, n);
  if (ec != std::errc() || ptr != end) {
    return Fail(errors::Newf("rule \"{}\" needs a numeric parameter, got \"{}\"", rule.name, rule.param));
  }
  return n;
}

// -1, 0 or 1 as a is below, equal to or above b.
template <class T>
int Compare(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The last return stands for whatever name is left, so callers may pass only the seven size rules.
// With min=8 and ten characters the order is 1, which holds.
bool Holds(std::string_view op, int order) {
  if (op == "min" || op == "gte") return order >= 0;
  if (op == "max" || op == "lte") return order <= 0;
  if (op == "len") return order == 0;
  if (op == "gt") return order > 0;
  return order < 0;  // lt
}

// min, max, len, gt, gte, lt, lte: characters of text, items of a list, the
// value of a number.
Result<bool> CheckSize(const Rule& rule, const FieldValue& value) {
  switch (value.kind) {
    case Kind::kText:
    case Kind::kList: {
      Result<int64_t> limit = IntParam(rule);
      if (!limit) return Fail(limit.error());
      // Text is measured in code points, not bytes: "naïve" counts as 5 although it takes 6 bytes
      // in UTF-8.
      size_t count = value.kind == Kind::kText ? CountCodePoints(value.text) : value.size;
      // The cast gives both arguments one type, which Compare's single template parameter
      // requires.
      return Holds(rule.name, Compare(static_cast<int64_t>(count), *limit));
    }
    case Kind::kInt: {
      // An integer field takes only an integer limit: min=1.5 is an error here but works on a
      // float field.
      Result<int64_t> limit = IntParam(rule);
      if (!limit) return Fail(limit.error());
      return Holds(rule.name, Compare(value.int_value, *limit));
    }
    case Kind::kFloat: {
      Result<double> limit = FloatParam(rule);
      if (!limit) return Fail(limit.error());
      return Holds(rule.name, Compare(value.float_value, *limit));
    }
    default:
      return Fail(NotApplicable(rule, value.kind));
  }
}

// The choices of "oneof": separated by blanks; 'single quotes' keep blanks.
std::vector<std::string_view> Choices(std::string_view param) {
  std::vector<std::string_view> choices;
  size_t i = 0;
  while (i < param.size()) {
    if (param[i] == ' ') {
      ++i;
      continue;
    }
    // A quote is special only where a choice begins. 'in progress' done gives two choices, "in
    // progress" and "done", while the quote in it's is an ordinary character.
    if (param[i] == '\'') {
      size_t close = param.find('\'', i + 1);
      // Without a closing quote the text is read below as a plain word, its opening quote
      // included.
      if (close != std::string_view::npos) {
        choices.push_back(param.substr(i + 1, close - i - 1));
        i = close + 1;
        continue;
      }
    }
    size_t end = param.find(' ', i);
    if (end == std::string_view::npos) end = param.size();
    choices.push_back(param.substr(i, end - i));
    i = end;
  }
  return choices;
}

Result<bool> CheckOneOf(const Rule& rule, const FieldValue& value) {
  // Declared outside the branch because text may be a view into it until the loop below ends.
  std::string number;
  std::string_view text;
  if (value.kind == Kind::kText) {
    text = value.text;
  } else if (value.kind == Kind::kInt) {
    number = std::to_string(value.int_value);
    text = number;
  } else {
    return Fail(NotApplicable(rule, value.kind));
  }
  // Choices are compared as text, so the integer 2 matches the choice "2" but not "02".
  for (std::string_view choice : Choices(rule.param)) {
    if (choice == text) return true;
  }
  return false;
}

// The text a text rule judges: numbers and booleans by their text form.
Result<std::string> TextForm(const Rule& rule, const FieldValue& value) {
  switch (value.kind) {
    case Kind::kText: return std::string(value.text);
    case Kind::kInt: return std::to_string(value.int_value);
    case Kind::kFloat: return fmt::format("{}", value.float_value);
    case Kind::kBool: return std::string(value.bool_value ? "true" : "false");
    // Lists, records and absent values have no text form, so a text rule on them is an error and
    // not a failed check.
    default: return Fail(NotApplicable(rule, value.kind));
  }
}

Result<bool> CheckFieldEquality(const Rule& rule, const FieldValue& value,
                                std::span<const detail::FieldEntry> fields) {
  const detail::FieldEntry* other = nullptr;
  for (const detail::FieldEntry& entry : fields) {
    // The scan does not stop at a match, so the last entry of that name is the one used.
    if (entry.name == rule.param) other = &entry;
  }
  if (other == nullptr) return Fail(errors::Newf("rule \"{}\" names no field of the record", rule.name));
  const FieldValue& b = other->value;
  bool equal = false;
  if (value.kind == Kind::kRecord || b.kind == Kind::kRecord) {
    return Fail(NotApplicable(rule, Kind::kRecord));
  }
  // Values of different kinds are unequal even when they look alike: integer 1 against float 1.0
  // fails eqfield and passes nefield.
  if (value.kind == b.kind) {
    switch (value.kind) {
      case Kind::kText: equal = value.text == b.text; break;
      case Kind::kInt: equal = value.int_value == b.int_value; break;
      case Kind::kFloat: equal = value.float_value == b.float_value; break;
      case Kind::kBool: equal = value.bool_value == b.bool_value; break;
      // FieldValue carries only the number of items, so that is all two lists are compared by.
      case Kind::kList: equal = value.size == b.size; break;
      default: equal = true; break;  // both absent
    }
  }
  return rule.name == "eqfield" ? equal : !equal;
}

}  // namespace

Result<std::vector<Rule>> ParseTag(std::string_view tag) {
  std::vector<Rule> parsed;
  // An empty tag means no rules; the loop would report it as an empty rule.
  if (tag.empty()) return parsed;
  while (true) {
    size_t comma = tag.find(',');
    // Without a comma, find gives npos and substr takes all that is left. A trailing comma leaves
    // an empty last item, which is refused as an empty rule.
    std::string_view item = tag.substr(0, comma);
    Rule rule{item, {}};
    // Only the first "=" splits, so later ones stay in the parameter. A comma cannot be part of a
    // parameter, because the item was already cut there.
    if (size_t eq = item.find('='); eq != std::string_view::npos) {
      rule.name = item.substr(0, eq);
      rule.param = item.substr(eq + 1);
    }
    if (rule.name.empty()) return Fail(errors::New("empty rule"));
    if (!Contains(kKnownRules, rule.name)) return Fail(errors::Newf("unknown rule \"{}\"", rule.name));
    if (rule.param.empty() && Contains(kRulesWithParam, rule.name)) {
      return Fail(errors::Newf("rule \"{}\" needs a parameter", rule.name));
    }
    parsed.push_back(rule);
    if (comma == std::string_view::npos) break;
    tag.remove_prefix(comma + 1);
  }
  return parsed;
}

// phone takes 5 to 15 digits with no leading zero and an optional plus; e164 insists on the plus
// and takes 7 to 15 digits. slug allows single hyphens between runs, so "a-b" passes and "a--b"
// fails. numeric needs digits on both sides of a point and takes no exponent.
Patterns::Patterns()
    : phone(R"(^\+?[1-9]\d{4,14}$)"),
      slug(R"(^[a-z0-9]+(-[a-z0-9]+)*$)"),
      hex_color(R"(^#([A-Fa-f0-9]{3}|[A-Fa-f0-9]{6}|[A-Fa-f0-9]{8})$)"),
      e164(R"(^\+[1-9]?[0-9]{7,14}$)"),
      alpha(R"(^[a-zA-Z]+$)"),
      alphanum(R"(^[a-zA-Z0-9]+$)"),
      numeric(R"(^[-+]?[0-9]+(?:\.[0-9]+)?$)") {}

bool HasValue(const FieldValue& value) {
  // An optional holding 0 has a value; a plain 0 does not.
  if (value.optional) return value.kind != Kind::kAbsent;
  return !value.IsEmpty();
}

Result<bool> Check(const Rule& rule, const FieldValue& value, std::span<const detail::FieldEntry> fields,
                   const Patterns& patterns) {
  std::string_view name = rule.name;
  if (name == "min" || name == "max" || name == "len" || name == "gt" || name == "gte" || name == "lt" ||
      name == "lte") {
    return CheckSize(rule, value);
  }
  if (name == "oneof") return CheckOneOf(rule, value);
  if (name == "eqfield" || name == "nefield") return CheckFieldEquality(rule, value, fields);
  // Decided before the text form is built, because a large float is formatted with an exponent,
  // such as 1e+20, which the numeric pattern refuses.
  if (name == "numeric" && (value.kind == Kind::kInt || value.kind == Kind::kFloat)) return true;

  Result<std::string> text = TextForm(rule, value);
  if (!text) return Fail(text.error());
  if (name == "email") return IsEmail(*text);
  if (name == "url") return IsUrl(*text);
  if (name == "uuid") return IsUuid(*text);
  if (name == "uuid_or_empty") return text->empty() || IsUuid(*text);
  if (name == "datetime") return MatchesTimeLayout(rule.param, *text);
  const RE2* pattern = name == "phone"       ? &patterns.phone
                       : name == "slug"      ? &patterns.slug
                       : name == "hex_color" ? &patterns.hex_color
                       : name == "e164"      ? &patterns.e164
                       : name == "alpha"     ? &patterns.alpha
                       : name == "alphanum"  ? &patterns.alphanum
                       : name == "numeric"   ? &patterns.numeric
                                             : nullptr;
  // "required" and "omitempty" end here if they are passed in, since ParseTag accepts them but no
  // branch above handles them.
  if (pattern == nullptr) return Fail(errors::Newf("rule \"{}\" cannot be checked here", name));
  return RE2::FullMatch(*text, *pattern);
}

}  // namespace korvane::httpvalidation::rules

/*
 * Turns a request body into JSON values in two stages. ParseFirstValue handles the text: it
 * refuses blank bodies, repairs bad encoding and builds the value with a depth limit. The
 * free-form DecodeJSON overloads stop there, while Document::Parse hands the value on to Decoder,
 * which checks each type before copying into a member. Decoder holds the first type error and the
 * path to the current value, so each EnterField or EnterIndex must be paired with Leave. Failures
 * come back as ErrEmptyBody or as an error wrapping ErrInvalidJSON.
 */
#include "pkg/httpresponse/decode.h"

#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pkg/httpresponse/json_text.h"
#include "pkg/strings/strings.h"

namespace korvane::httpresponse {

const korvane::Error ErrEmptyBody("request body is empty");
const korvane::Error ErrInvalidJSON("invalid JSON");

namespace {

// Nesting deeper than this is refused rather than built.
constexpr size_t kMaxDepth = 10000;

// Exactly the white space that JSON allows. A body holding only a form feed therefore goes to the
// parser and fails as invalid, not as empty.
bool IsJSONWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

korvane::Error InvalidJSON(std::string why) {
  return errors::WrapAll("{}: {}", {ErrInvalidJSON, errors::New(std::move(why))});
}

// Drops the "[json.exception.parse_error.101] " prefix of library messages.
std::string WithoutExceptionTag(std::string_view what) {
  // Without a closing "] " the text is kept whole; otherwise the cut includes the space after the
  // bracket.
  if (what.starts_with("[json.exception.")) {
    size_t end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

// Builds the document like the library's own parser, but refuses excessive
// nesting and keeps the error message instead of throwing.
template <class Json>
class BoundedDomParser : public nlohmann::detail::json_sax_dom_parser<Json> {
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;

 public:
  explicit BoundedDomParser(Json& result) : Base(result, false) {}

  // sax_parse is a template over the handler type, so these methods are called although they only
  // hide the base's. Deeper() runs first, so a container beyond the limit is never added, and
  // returning false stops the parse.
  bool start_object(std::size_t length) { return Deeper() && Base::start_object(length); }
  bool end_object() {
    // The counter tracks open containers, not containers seen: "[[],[]]" peaks at 2.
    --depth_;
    return Base::end_object();
  }
  bool start_array(std::size_t length) { return Deeper() && Base::start_array(length); }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    message_ = WithoutExceptionTag(error.what());
    return false;
  }

  const std::string& message() const { return message_; }

 private:
  bool Deeper() {
    // Level 10000 is still accepted and level 10001 is refused.
    if (++depth_ <= kMaxDepth) return true;
    message_ = "exceeded max depth";
    return false;
  }

  size_t depth_ = 0;
  std::string message_;
};

// Parses the first JSON value of body into result.
template <class Json>
korvane::Error ParseFirstValue(std::string_view body, Json& result) {
  size_t first = 0;
  while (first < body.size() && IsJSONWhitespace(body[first])) ++first;
  // Checked before parsing, so that a blank body gives ErrEmptyBody and not a syntax error.
  if (first == body.size()) return ErrEmptyBody;

  // text may point into repaired, so repaired has to live until the parse is done.
  std::optional<std::string> repaired = json_text::RepairUTF8(body);
  std::string_view text = repaired ? std::string_view(*repaired) : body;
  // The library refuses unpaired surrogate escapes, which the syntax allows.
  if (std::optional<std::string> unpaired = json_text::RepairLoneSurrogates(text)) {
    // The move replaces the buffer that text may be viewing, so text must be pointed at the new
    // one before it is used again.
    repaired = std::move(unpaired);
    text = *repaired;
  }

  BoundedDomParser<Json> sax(result);
  bool ok = false;
  try {
    // With strict off the parser stops after the first value, so {"a":1} followed by other text is
    // accepted.
    ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, /*strict=*/false);
  } catch (const nlohmann::json::exception& error) {
    return InvalidJSON(WithoutExceptionTag(error.what()));
  }
  // A stop that left no message still gets a reason.
  if (!ok) return InvalidJSON(sax.message().empty() ? "malformed value" : sax.message());
  return {};
}

std::string_view KindOf(const decode_detail::Value& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "number";
    default: return "value";
  }
}

// The value as a signed integer when it is an integral number within
// [min, max].
template <class Int>
std::optional<Int> IntegerIn(const decode_detail::Value& value) {
  // Must come first, since is_number_integer is also true for unsigned values. Comparing as
  // uint64_t keeps large numbers from wrapping: 2147483648 is refused for int and
  // 9223372036854775808 for int64_t.
  if (value.is_number_unsigned()) {
    auto n = value.get<uint64_t>();
    if (n <= static_cast<uint64_t>(std::numeric_limits<Int>::max())) return static_cast<Int>(n);
    return std::nullopt;
  }
  // Reached by negative numbers. One written as 1.0 is stored as a float, matches neither branch
  // and is refused.
  if (value.is_number_integer()) {
    auto n = value.get<int64_t>();
    if (n >= std::numeric_limits<Int>::min() && n <= std::numeric_limits<Int>::max()) return static_cast<Int>(n);
  }
  return std::nullopt;
}

}  // namespace

korvane::Error DecodeJSON(const http::Request& r, nlohmann::json& target) {
  // Parsing goes into a local value, so target keeps its content when the body is bad.
  nlohmann::json parsed;
  if (korvane::Error err = ParseFirstValue(r.body, parsed)) return err;
  target = std::move(parsed);
  return {};
}

korvane::Error DecodeJSON(const http::Request& r, nlohmann::ordered_json& target) {
  nlohmann::ordered_json parsed;
  if (korvane::Error err = ParseFirstValue(r.body, parsed)) return err;
  target = std::move(parsed);
  return {};
}

namespace decode_detail {

// These members are defined here because the header only forward-declares the JSON type, and
// destroying the unique_ptr's value needs the full type.
Document::Document(std::unique_ptr<Value> root) : root_(std::move(root)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Result<Document> Document::Parse(std::string_view body) {
  auto root = std::make_unique<Value>();
  if (korvane::Error err = ParseFirstValue(body, *root)) return Fail(std::move(err));
  return Document(std::move(root));
}

// Two passes make an exact match win regardless of key order: with "Name" before "name" in the
// object, looking up "name" returns the second.
const Value* Decoder::Find(const Value& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  for (const auto& [key, value] : object.items()) {
    if (key == name) return &value;
  }
  for (const auto& [key, value] : object.items()) {
    if (strings::EqualFold(key, name)) return &value;
  }
  return nullptr;
}

bool Decoder::IsNull(const Value& value) { return value.is_null(); }
size_t Decoder::ArraySize(const Value& value) { return value.size(); }
// The library does not check this index, so callers must keep it below ArraySize.
const Value& Decoder::Element(const Value& value, size_t index) { return value[index]; }

bool Decoder::ExpectObject(const Value& value) {
  if (value.is_object()) return true;
  TypeError(value, "object");
  return false;
}

bool Decoder::ExpectArray(const Value& value) {
  if (value.is_array()) return true;
  TypeError(value, "array");
  return false;
}

size_t Decoder::EnterField(std::string_view name) {
  // The mark is taken before the dot is added, so Leave(mark) removes both: "items[2]" becomes
  // "items[2].name" and then "items[2]" again.
  size_t mark = path_.size();
  if (!path_.empty()) path_ += '.';
  path_ += name;
  return mark;
}

size_t Decoder::EnterIndex(size_t index) {
  size_t mark = path_.size();
  path_ += fmt::format("[{}]", index);
  return mark;
}

void Decoder::TypeError(const Value& value, std::string_view wanted) {
  // Later errors are dropped, so the message describes the first mismatch. An empty path means the
  // body's top-level value.
  if (error_) return;
  std::string why = path_.empty()
                        ? fmt::format("cannot decode {} into a value of type {}", KindOf(value), wanted)
                        : fmt::format("cannot decode {} into field {} of type {}", KindOf(value), path_, wanted);
  error_ = InvalidJSON(std::move(why));
}

void Decoder::Decode(const Value& value, std::string& out) {
  if (!value.is_string()) return TypeError(value, "string");
  out = value.get_ref<const std::string&>();
}

void Decoder::Decode(const Value& value, bool& out) {
  if (!value.is_boolean()) return TypeError(value, "bool");
  out = value.get<bool>();
}

void Decoder::Decode(const Value& value, int& out) {
  std::optional<int> n = IntegerIn<int>(value);
  if (!n) return TypeError(value, "int");
  out = *n;
}

void Decoder::Decode(const Value& value, int64_t& out) {
  std::optional<int64_t> n = IntegerIn<int64_t>(value);
  if (!n) return TypeError(value, "int64");
  out = *n;
}

void Decoder::Decode(const Value& value, double& out) {
  // Integral numbers are accepted too, so 3 decodes as 3.0.
  if (!value.is_number() || !std::isfinite(value.get<double>())) return TypeError(value, "float64");
  out = value.get<double>();
}

void Decoder::Decode(const Value& value, std::vector<std::string>& out) {
  if (!ExpectArray(value)) return;
  // Elements are collected aside, so a bad one leaves out unchanged. A null keeps its slot as an
  // empty string: ["a", null, "b"] gives "a", "", "b".
  std::vector<std::string> items(value.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const Value& element = value[i];
    if (element.is_null()) continue;
    // Adds the position to the error text, for example "tags[1]" for a number in a list named
    // tags.
    size_t mark = EnterIndex(i);
    Decode(element, items[i]);
    Leave(mark);
    if (failed()) return;
  }
  out = std::move(items);
}

// Any kind of value is accepted here. Converting to nlohmann::json sorts object keys by name,
// while the ordered overload keeps the body's order.
void Decoder::Decode(const Value& value, nlohmann::json& out) { out = value; }
void Decoder::Decode(const Value& value, nlohmann::ordered_json& out) { out = value; }

}  // namespace decode_detail
}  // namespace korvane::httpresponse

// DecodeJSON: reads a request body as JSON into a free-form value or into a
// request record (pkg/record/record.h).
//
// One JSON value is decoded and anything after it is ignored. For records,
// keys match the declared field names exactly, or else without regard to
// letter case; unknown keys are ignored; an absent key or JSON null leaves
// the member untouched; a value of the wrong type (text for a number, a
// fraction or an out-of-range number for an integer) is an error. Invalid
// UTF-8 inside strings is replaced by U+FFFD.
//
//   LoginRequest body;
//   if (Error err = httpresponse::DecodeJSON(r, body)) ...
//   // errors::Is(err, ErrEmptyBody) or errors::Is(err, ErrInvalidJSON)
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "pkg/errors/error.h"
#include "pkg/http/http.h"
#include "pkg/record/record.h"

namespace korvane::httpresponse {

// "request body is empty": no body, or only white space.
extern const korvane::Error ErrEmptyBody;
// "invalid JSON": bad syntax or a value of the wrong type. The returned error
// wraps this and the decoder's own error; its text is "invalid JSON: <why>".
extern const korvane::Error ErrInvalidJSON;

korvane::Error DecodeJSON(const http::Request& r, nlohmann::json& target);
korvane::Error DecodeJSON(const http::Request& r, nlohmann::ordered_json& target);

namespace decode_detail {

using Value = nlohmann::ordered_json;

// A parsed body.
class Document {
 public:
  // ErrEmptyBody, or an ErrInvalidJSON error for bad syntax.
  static Result<Document> Parse(std::string_view body);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  const Value& root() const { return *root_; }

 private:
  explicit Document(std::unique_ptr<Value> root);
  std::unique_ptr<Value> root_;
};

// Decodes parsed values into record members, keeping the first type error.
class Decoder {
 public:
  korvane::Error error() const { return error_; }
  bool failed() const { return static_cast<bool>(error_); }

  void Decode(const Value& value, std::string& out);
  void Decode(const Value& value, bool& out);
  void Decode(const Value& value, int& out);
  void Decode(const Value& value, int64_t& out);
  void Decode(const Value& value, double& out);
  void Decode(const Value& value, std::vector<std::string>& out);
  void Decode(const Value& value, nlohmann::json& out);
  void Decode(const Value& value, nlohmann::ordered_json& out);

  template <class T>
  void Decode(const Value& value, std::optional<T>& out) {
    T decoded = out ? std::move(*out) : T{};
    Decode(value, decoded);
    out = std::move(decoded);
  }

  template <record::Record R>
  void Decode(const Value& value, R& out);

  template <record::Record R>
  void Decode(const Value& value, std::vector<R>& out) {
    if (!ExpectArray(value)) return;
    std::vector<R> items(ArraySize(value));
    for (size_t i = 0; i < items.size() && !failed(); ++i) {
      const Value& element = Element(value, i);
      if (IsNull(element)) continue;
      size_t mark = EnterIndex(i);
      Decode(element, items[i]);
      Leave(mark);
    }
    if (!failed()) out = std::move(items);
  }

  // Walking helpers for the templates above.
  static const Value* Find(const Value& object, std::string_view name);
  static bool IsNull(const Value& value);
  static size_t ArraySize(const Value& value);
  static const Value& Element(const Value& value, size_t index);
  bool ExpectObject(const Value& value);
  bool ExpectArray(const Value& value);
  size_t EnterField(std::string_view name);
  size_t EnterIndex(size_t index);
  void Leave(size_t mark) { path_.resize(mark); }

 private:
  void TypeError(const Value& value, std::string_view wanted);

  korvane::Error error_;
  // Where the decoder is, for messages: "items[2].name".
  std::string path_;
};

// The visitor handed to a record's Describe.
class FieldVisitor {
 public:
  FieldVisitor(Decoder& decoder, const Value& object) : decoder_(decoder), object_(object) {}

  template <class T>
  void operator()(std::string_view name, T& member, std::string_view /*rules*/) {
    if (decoder_.failed()) return;
    const Value* value = Decoder::Find(object_, name);
    if (value == nullptr || Decoder::IsNull(*value)) return;
    size_t mark = decoder_.EnterField(name);
    decoder_.Decode(*value, member);
    decoder_.Leave(mark);
  }

 private:
  Decoder& decoder_;
  const Value& object_;
};

template <record::Record R>
void Decoder::Decode(const Value& value, R& out) {
  if (!ExpectObject(value)) return;
  FieldVisitor visitor(*this, value);
  out.Describe(visitor);
}

}  // namespace decode_detail

template <record::Record T>
korvane::Error DecodeJSON(const http::Request& r, T& target) {
  Result<decode_detail::Document> document = decode_detail::Document::Parse(r.body);
  if (!document) return document.error();
  if (decode_detail::Decoder::IsNull(document->root())) return {};
  decode_detail::Decoder decoder;
  decoder.Decode(document->root(), target);
  return decoder.error();
}

}  // namespace korvane::httpresponse

/*
 * Builds indented JSON text in one string while a stack of open containers supplies commas,
 * indentation and closing brackets. Values pass through BeforeValue, which decides whether they
 * start a new array entry or complete a key; keys go straight to NextElement. Write walks a whole
 * nlohmann value recursively through the same calls, so both styles can be mixed.
 */
#include "pkg/openapi/indented_json.h"

#include <cmath>

#include <fmt/format.h>

#include "pkg/utf8/utf8.h"

namespace korvane::openapi {

void AppendQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    size_t length = utf8::SequenceLength(text.substr(i));
    // Only one byte is skipped, so each invalid byte yields its own replacement and decoding
    // resumes at the next byte.
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    std::string_view sequence = text.substr(i, length);
    if (sequence == "\xE2\x80\xA8") {
      out += "\\u2028";
    } else if (sequence == "\xE2\x80\xA9") {
      out += "\\u2029";
    } else {
      out += sequence;
    }
    i += length;
  }
  out.push_back('"');
}

void IndentedJSON::Newline(size_t depth) {
  out_.push_back('\n');
  out_.append(2 * depth, ' ');
}

// Needs an open container. The first element gets no comma; clearing the flag also tells End to
// put the bracket on its own line.
void IndentedJSON::NextElement() {
  Frame& frame = open_.back();
  if (!frame.empty) out_.push_back(',');
  frame.empty = false;
  Newline(open_.size());
}

// A value after a key continues that line, so it takes neither comma nor indentation. A top-level
// value has no container and is written as it is.
void IndentedJSON::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!open_.empty() && open_.back().close == ']') NextElement();
}

void IndentedJSON::BeginObject() {
  BeforeValue();
  out_.push_back('{');
  open_.push_back({'}', true});
}

void IndentedJSON::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  open_.push_back({']', true});
}

// Pops first so that the bracket is indented at the parent's depth. An empty container gets no
// line break and stays "{}" or "[]".
void IndentedJSON::End() {
  Frame frame = open_.back();
  open_.pop_back();
  if (!frame.empty) Newline(open_.size());
  out_.push_back(frame.close);
}

void IndentedJSON::Key(std::string_view key) {
  NextElement();
  AppendQuoted(out_, key);
  out_ += ": ";
  after_key_ = true;
}

void IndentedJSON::String(std::string_view text) {
  BeforeValue();
  AppendQuoted(out_, text);
}

// On failure the text written so far remains, with its containers still open, so the caller should
// discard it.
Error IndentedJSON::Write(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::object:
      BeginObject();
      for (const auto& [key, member] : value.items()) {
        Key(key);
        if (Error err = Write(member)) return err;
      }
      End();
      return {};
    case Type::array:
      BeginArray();
      for (const auto& element : value) {
        if (Error err = Write(element)) return err;
      }
      End();
      return {};
    case Type::string:
      String(value.get_ref<const std::string&>());
      return {};
    case Type::boolean:
      BeforeValue();
      out_ += value.get<bool>() ? "true" : "false";
      return {};
    case Type::null:
      BeforeValue();
      out_ += "null";
      return {};
    case Type::number_integer:
      BeforeValue();
      out_ += fmt::format("{}", value.get<int64_t>());
      return {};
    case Type::number_unsigned:
      BeforeValue();
      out_ += fmt::format("{}", value.get<uint64_t>());
      return {};
    case Type::number_float: {
      double number = value.get<double>();
      // NaN and infinities have no JSON form; this is tested before any separator is written.
      if (!std::isfinite(number)) return errors::Newf("json: unsupported value: {}", number);
      BeforeValue();
      out_ += fmt::format("{}", number);
      return {};
    }
    case Type::binary:
    case Type::discarded:
      break;
  }
  return errors::New("json: unsupported value type");
}

}  // namespace korvane::openapi

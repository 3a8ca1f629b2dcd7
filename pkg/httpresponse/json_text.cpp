#include "pkg/httpresponse/json_text.h"

#include <nlohmann/json.hpp>

namespace korvane::httpresponse::json_text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence that starts text[i], or 0 when the byte
// there does not start one (overlong forms, surrogates and code points above
// U+10FFFF are invalid).
size_t ValidSequenceLength(std::string_view text, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  size_t length;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

void AppendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xF];
  out += kHex[(code >> 8) & 0xF];
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

bool IsLineOrParagraphSeparator(std::string_view text, size_t i) {
  return i + 2 < text.size() && text[i] == '\xE2' && text[i + 1] == '\x80' &&
         (text[i + 2] == '\xA8' || text[i + 2] == '\xA9');
}

// Copies encoded JSON text, escaping the HTML-sensitive characters and the
// two separators. Outside strings JSON text holds none of them, so a plain
// scan is safe.
void AppendHTMLSafe(std::string& out, std::string_view encoded) {
  size_t start = 0;
  for (size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (c == '<' || c == '>' || c == '&') {
      out.append(encoded, start, i - start);
      AppendUnicodeEscape(out, static_cast<unsigned char>(c));
      start = i + 1;
    } else if (c == '\xE2' && IsLineOrParagraphSeparator(encoded, i)) {
      out.append(encoded, start, i - start);
      AppendUnicodeEscape(out, encoded[i + 2] == '\xA8' ? 0x2028 : 0x2029);
      i += 2;
      start = i + 1;
    }
  }
  out.append(encoded, start, encoded.size() - start);
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t length = ValidSequenceLength(text, i);
      if (length == 0) {
        out += kReplacement;
        ++i;
      } else if (IsLineOrParagraphSeparator(text, i)) {
        AppendUnicodeEscape(out, text[i + 2] == '\xA8' ? 0x2028 : 0x2029);
        i += length;
      } else {
        out.append(text, i, length);
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<':
      case '>':
      case '&': AppendUnicodeEscape(out, c); break;
      default:
        if (c < 0x20) {
          AppendUnicodeEscape(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

void AppendValue(std::string& out, const nlohmann::ordered_json& value) {
  // Encoded text goes to a per-thread scratch buffer first, so steady traffic
  // reuses its capacity instead of allocating per answer.
  thread_local std::string scratch;
  scratch.clear();
  {
    nlohmann::detail::serializer<nlohmann::ordered_json> serializer(
        nlohmann::detail::output_adapter<char>(scratch), ' ', nlohmann::detail::error_handler_t::replace);
    serializer.dump(value, false, false, 0);
  }
  AppendHTMLSafe(out, scratch);
  constexpr size_t kKeepCapacity = 1 << 20;
  if (scratch.capacity() > kKeepCapacity) std::string().swap(scratch);
}

std::optional<std::string> RepairUTF8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t length = ValidSequenceLength(text, i);
    if (length == 0) break;
    i += length;
  }
  if (i == text.size()) return std::nullopt;

  std::string repaired(text.substr(0, i));
  while (i < text.size()) {
    size_t length = ValidSequenceLength(text, i);
    if (length == 0) {
      repaired += kReplacement;
      ++i;
    } else {
      repaired.append(text, i, length);
      i += length;
    }
  }
  return repaired;
}

namespace {

// The code unit of the escape "\uXXXX" that starts at json[i], or -1.
int UnicodeEscapeAt(std::string_view json, size_t i) {
  if (i + 6 > json.size() || json[i] != '\\' || json[i + 1] != 'u') return -1;
  int unit = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const char c = json[k];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return -1;
    }
    unit = unit * 16 + digit;
  }
  return unit;
}

bool IsHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::optional<std::string> RepairLoneSurrogates(std::string_view json) {
  std::optional<std::string> repaired;
  size_t copied = 0;  // json[0, copied) is already in `repaired`
  // Backslashes only occur inside strings, each starting an escape; stepping
  // over whole escapes keeps "\\u" (an escaped backslash) from being misread.
  for (size_t i = json.find('\\'); i != std::string_view::npos; i = json.find('\\', i)) {
    const int unit = UnicodeEscapeAt(json, i);
    if (unit < 0) {
      i += 2;
      continue;
    }
    if (IsHighSurrogate(unit) && IsLowSurrogate(UnicodeEscapeAt(json, i + 6))) {
      i += 12;
      continue;
    }
    if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      if (!repaired) repaired.emplace();
      repaired->append(json, copied, i - copied);
      repaired->append("\\ufffd");
      copied = i + 6;
    }
    i += 6;
  }
  if (repaired) repaired->append(json, copied, json.size() - copied);
  return repaired;
}

}  // namespace korvane::httpresponse::json_text

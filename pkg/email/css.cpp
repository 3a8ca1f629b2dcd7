#include "pkg/email/css.h"

#include <algorithm>

#include "pkg/strings/strings.h"

namespace korvane::email::css {
namespace {

using strings::Lower;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view Trim(std::string_view s) { return strings::Trim(s, " \t\n\r\f"); }

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

std::string StripComments(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find("/*", pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, open - pos));
    size_t close = text.find("*/", open + 2);
    if (close == std::string_view::npos) break;
    pos = close + 2;
  }
  return out;
}

// Follows quoted strings through a left-to-right scan. Skip(text, i) is true
// when the byte at i belongs to a quoted string (its quotes included), and
// then moves i onto the last byte of an escape it starts.
struct QuotedStrings {
  char quote = 0;

  bool Skip(std::string_view text, size_t& i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
      return true;
    }
    if (c != '"' && c != '\'') return false;
    quote = c;
    return true;
  }
};

// The offset just past the "}" that closes the block opened at `open`,
// skipping quoted strings; the end of the text when unterminated.
size_t BlockEnd(std::string_view text, size_t open) {
  int depth = 0;
  QuotedStrings quoted;
  for (size_t i = open; i < text.size(); ++i) {
    if (quoted.Skip(text, i)) continue;
    const char c = text[i];
    if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return i + 1;
    }
  }
  return text.size();
}

// Splits on `separator` outside quotes and brackets.
std::vector<std::string_view> SplitTopLevel(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  int depth = 0;
  QuotedStrings quoted;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (quoted.Skip(text, i)) continue;
    const char c = text[i];
    if (c == '(' || c == '[') {
      ++depth;
    } else if ((c == ')' || c == ']') && depth > 0) {
      --depth;
    } else if (c == separator && depth == 0) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(text.substr(start));
  return parts;
}

std::string ReadName(std::string_view text, size_t& pos) {
  size_t start = pos;
  while (pos < text.size() && IsNameChar(text[pos])) ++pos;
  return std::string(text.substr(start, pos - start));
}

// One compound at `pos`; false when it holds anything unsupported.
bool ParseCompound(std::string_view text, size_t& pos, Compound& out, Specificity& spec) {
  bool any = false;
  if (pos < text.size() && text[pos] == '*') {
    ++pos;
    any = true;
  } else if (pos < text.size() && IsNameChar(text[pos])) {
    out.tag = Lower(ReadName(text, pos));
    ++std::get<2>(spec);
    any = true;
  }
  while (pos < text.size()) {
    char c = text[pos];
    if (c == '.' || c == '#') {
      ++pos;
      std::string name = ReadName(text, pos);
      if (name.empty()) return false;
      if (c == '.') {
        out.classes.push_back(std::move(name));
        ++std::get<1>(spec);
      } else {
        out.id = std::move(name);
        ++std::get<0>(spec);
      }
    } else if (c == '[') {
      size_t close = text.find(']', pos);
      if (close == std::string_view::npos) return false;
      std::string_view inner = Trim(text.substr(pos + 1, close - pos - 1));
      pos = close + 1;
      AttributeTest test;
      size_t eq = inner.find('=');
      std::string_view name = Trim(inner.substr(0, eq));
      if (name.empty() || !std::all_of(name.begin(), name.end(), IsNameChar)) return false;
      test.name = Lower(name);
      if (eq != std::string_view::npos) {
        std::string_view value = Trim(inner.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
          value = value.substr(1, value.size() - 2);
        } else if (!std::all_of(value.begin(), value.end(), IsNameChar)) {
          return false;  // ~=, |=, ^= and friends
        }
        test.value = std::string(value);
      }
      out.attributes.push_back(std::move(test));
      ++std::get<1>(spec);
    } else {
      break;
    }
    any = true;
  }
  return any;
}

}  // namespace

std::vector<Declaration> ParseDeclarations(std::string_view text) {
  std::vector<Declaration> out;
  for (std::string_view part : SplitTopLevel(text, ';')) {
    size_t colon = part.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view property = Trim(part.substr(0, colon));
    std::string_view value = Trim(part.substr(colon + 1));
    if (property.empty() || value.empty()) continue;
    Declaration declaration{.property = Lower(property), .value = {}, .important = false};
    if (size_t bang = value.rfind('!'); bang != std::string_view::npos && Lower(Trim(value.substr(bang + 1))) == "important") {
      declaration.important = true;
      value = Trim(value.substr(0, bang));
    }
    declaration.value = std::string(value);
    out.push_back(std::move(declaration));
  }
  return out;
}

std::string FormatDeclarations(const std::vector<Declaration>& declarations) {
  std::string out;
  for (const Declaration& d : declarations) {
    if (!out.empty()) out += "; ";
    out += d.property + ": " + d.value;
  }
  return out;
}

std::optional<Selector> ParseSelector(std::string_view text) {
  text = Trim(text);
  Selector selector;
  size_t pos = 0;
  while (true) {
    Compound compound;
    if (!ParseCompound(text, pos, compound, selector.specificity)) return std::nullopt;
    selector.compounds.push_back(std::move(compound));
    if (pos == text.size()) return selector;
    bool space = false;
    while (pos < text.size() && IsSpace(text[pos])) {
      ++pos;
      space = true;
    }
    if (pos < text.size() && text[pos] == '>') {
      ++pos;
      while (pos < text.size() && IsSpace(text[pos])) ++pos;
      selector.combinators.push_back(Combinator::kChild);
    } else if (space) {
      selector.combinators.push_back(Combinator::kDescendant);
    } else {
      return std::nullopt;  // ":hover", "+", "~", ...
    }
  }
}

std::optional<std::vector<Selector>> ParseSelectorList(std::string_view text) {
  std::vector<Selector> out;
  for (std::string_view part : SplitTopLevel(text, ',')) {
    std::optional<Selector> selector = ParseSelector(part);
    if (!selector) return std::nullopt;
    out.push_back(std::move(*selector));
  }
  return out;
}

StyleSheet ParseStyleSheet(std::string_view input) {
  std::string text = StripComments(input);
  StyleSheet sheet;
  size_t pos = 0;
  auto keep = [&](std::string_view piece) {
    piece = Trim(piece);
    if (piece.empty()) return;
    if (!sheet.kept.empty()) sheet.kept += "\n";
    sheet.kept += piece;
  };
  while (pos < text.size()) {
    size_t brace = text.find('{', pos);
    std::string_view prelude = Trim(std::string_view(text).substr(pos, brace == std::string::npos ? std::string::npos : brace - pos));
    if (prelude.starts_with('@')) {
      size_t semicolon = text.find(';', pos);
      if (semicolon != std::string::npos && (brace == std::string::npos || semicolon < brace)) {
        keep(std::string_view(text).substr(pos, semicolon + 1 - pos));  // @import, @charset
        pos = semicolon + 1;
        continue;
      }
    }
    if (brace == std::string::npos) break;
    size_t end = BlockEnd(text, brace);
    std::string_view whole = std::string_view(text).substr(pos, end - pos);
    pos = end;
    if (prelude.starts_with('@')) {
      keep(whole);
      continue;
    }
    std::string_view block = std::string_view(text).substr(brace + 1, end - brace - 1);
    if (block.ends_with('}')) block.remove_suffix(1);
    std::optional<std::vector<Selector>> selectors = ParseSelectorList(prelude);
    if (!selectors) {
      keep(whole);
      continue;
    }
    sheet.rules.push_back(Rule{.selectors = std::move(*selectors), .declarations = ParseDeclarations(block)});
  }
  return sheet;
}

}  // namespace korvane::email::css

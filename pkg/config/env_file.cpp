/*
 * Turns `.env` text into a map of settings, dropping a malformed line rather than failing the
 * whole text. The file reader loads the bytes in chunks and hands them to the parser, which cuts
 * off one line at a time, checks the key and passes what follows the first "=" to the value
 * parser. Parsing works on views into the caller's text; only stored keys and values are copied.
 */
#include "pkg/config/env_file.h"

#include <fstream>
#include <optional>

namespace korvane::config {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool IsKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

bool IsValidKey(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    if (!IsKeyChar(c)) return false;
  }
  return true;
}

// True when what follows a closing quote is blanks and an optional comment.
bool OnlyCommentLeft(std::string_view rest) {
  rest = TrimBlanks(rest);
  return rest.empty() || rest.front() == '#';
}

std::string Unescape(std::string_view quoted) {
  std::string out;
  out.reserve(quoted.size());
  for (size_t i = 0; i < quoted.size(); ++i) {
    char c = quoted[i];
    // A backslash at the very end has nothing to escape and is kept as text.
    if (c != '\\' || i + 1 == quoted.size()) {
      out += c;
      continue;
    }
    char next = quoted[++i];
    switch (next) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      // An unknown escape keeps its backslash: \d stays two characters.
      default:
        out += '\\';
        out += next;
    }
  }
  return out;
}

// The position of the closing double quote, skipping escaped ones.
size_t FindClosingDoubleQuote(std::string_view s) {
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i;
    }
  }
  return std::string_view::npos;
}

// The value after "=", or nothing when the line is malformed.
std::optional<std::string> ParseValue(std::string_view raw) {
  raw = TrimBlanks(raw);
  if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
    char quote = raw.front();
    size_t close = quote == '"' ? FindClosingDoubleQuote(raw) : raw.find('\'', 1);
    if (close != std::string_view::npos) {
      if (!OnlyCommentLeft(raw.substr(close + 1))) return std::nullopt;
      std::string_view inner = raw.substr(1, close - 1);
      return quote == '"' ? Unescape(inner) : std::string(inner);
    }
    // An unclosed quote is ordinary text.
  }
  for (size_t i = 0; i < raw.size(); ++i) {
    // A "#" inside a word is kept, as in pa#ss. The i == 0 case covers a value that is only a
    // comment, since trimming has removed the blank before it.
    if (raw[i] == '#' && (i == 0 || IsBlank(raw[i - 1]))) {
      raw = raw.substr(0, i);
      break;
    }
  }
  return std::string(TrimBlanks(raw));
}

}  // namespace

EnvFileValues ParseEnvFile(std::string_view text) {
  EnvFileValues values;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // byte order mark
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without the npos case, end + 1 would wrap to 0 and the last line would be parsed forever.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    line = TrimBlanks(line);
    if (line.empty() || line.front() == '#') continue;
    // The blank is required, so "export=1" still sets a key named export.
    if (line.starts_with("export") && line.size() > 6 && IsBlank(line[6])) {
      line = TrimBlanks(line.substr(6));
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = TrimBlanks(line.substr(0, eq));
    if (!IsValidKey(key)) continue;
    std::optional<std::string> value = ParseValue(line.substr(eq + 1));
    if (!value) continue;
    values.insert_or_assign(std::string(key), std::move(*value));
  }
  return values;
}

Result<EnvFileValues> ReadEnvFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(errors::Newf("open {}: cannot read file", path));
  std::string text;
  char buffer[8192];
  // The last chunk usually falls short and fails the read, yet its bytes count; gcount() keeps
  // them.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(in.gcount()));
    // Checked per chunk, so an oversized file is given up early instead of being loaded whole.
    if (text.size() > kMaxEnvFileBytes) return Fail(errors::Newf("read {}: file too large", path));
  }
  if (in.bad()) return Fail(errors::Newf("read {}: cannot read file", path));
  return ParseEnvFile(text);
}

}  // namespace korvane::config

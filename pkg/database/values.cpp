#include "pkg/database/values.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "pkg/timefmt/parse.h"

namespace korvane::database {

using namespace std::chrono;

std::string TimeParam(Time t) {
  auto micros = floor<microseconds>(t);
  auto secs = floor<seconds>(micros);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:06d}Z", secs, (micros - secs).count());
}

Result<Time> ParseTime(std::string_view text) {
  std::optional<Time> t = timefmt::Parse(text);
  if (!t) return Fail(errors::Newf("parse time {:?}", std::string(text)));
  return *t;
}

std::string TextArrayParam(const std::vector<std::string>& values) {
  std::string out = "{";
  for (size_t i = 0; i < values.size(); i++) {
    if (i > 0) out += ',';
    out += '"';
    for (char c : values[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += '}';
  return out;
}

Result<std::vector<std::string>> ParseTextArray(std::string_view text) {
  auto bad = [&] { return Fail(errors::Newf("parse text array {:?}", std::string(text))); };
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return bad();
  std::vector<std::string> out;
  size_t pos = 1;
  const size_t end = text.size() - 1;
  if (pos == end) return out;
  for (;;) {
    std::string element;
    if (text[pos] == '"') {
      pos++;
      for (;;) {
        if (pos >= end) return bad();
        char c = text[pos++];
        if (c == '"') break;
        if (c == '\\') {
          if (pos >= end) return bad();
          c = text[pos++];
        }
        element += c;
      }
    } else {
      size_t start = pos;
      while (pos < end && text[pos] != ',') pos++;
      element = std::string(text.substr(start, pos - start));
      if (element == "NULL") element.clear();
      if (element.empty() && start == pos) return bad();
    }
    out.push_back(std::move(element));
    if (pos == end) return out;
    if (text[pos] != ',') return bad();
    pos++;
  }
}

}  // namespace korvane::database

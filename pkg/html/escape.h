// Escaping text for HTML, shared by the e-mail templates and the API
// reference page.
#pragma once

#include <string>
#include <string_view>

namespace korvane::html {

// `text` with & < > " ' as character references and NUL, which HTML does
// not allow, as U+FFFD: safe in element text and in quoted attribute values.
inline std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '\0': out += "\xEF\xBF\xBD"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace korvane::html

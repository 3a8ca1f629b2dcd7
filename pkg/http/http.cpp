/*
 * Supplies the parts of the HTTP vocabulary that need no server: reason phrases, percent-decoding,
 * parameter lookup on a request and the folding of middleware into one handler. Path and query
 * decoding share a single decoder and differ only in how they treat "+". Query parameters are not
 * parsed up front: each lookup scans raw_query again and decodes as it goes, so nothing is cached
 * in the request.
 */
#include "pkg/http/http.h"

namespace korvane::http {

// The extern declaration in http.h gives this constant external linkage; a const at namespace
// scope would otherwise be private to this file.
const Error ErrStreamNotSupported("streaming not supported");

std::string_view StatusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

namespace {

// Returns 0 to 15, or -1 for a character that is not a hex digit, which the decoder turns into a
// failure.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; when plus_is_space, "+" becomes a blank.
std::optional<std::string> Unescape(std::string_view text, bool plus_is_space) {
  std::string out;
  // An escape shrinks three characters to one, so the result never outgrows the input.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: in "bad%4" the "%" is at 3 and the size is 5, so 3 +
      // 2 >= 5 fails the whole decode.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = HexValue(text[i + 1]);
      int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%2F" gives 2 * 16 + 15 = 47, the character "/".
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

// The first match wins. The returned view points into params, so it lasts only as long as that
// entry is unchanged.
std::string_view Request::PathValue(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  return {};
}

std::optional<std::string> Request::QueryValue(std::string_view key) const {
  std::string_view rest = raw_query;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    // Advancing before the checks below lets each `continue` move on to the next pair.
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    // A ';' is not a separator; pairs holding one are ignored rather than
    // guessed at.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    std::optional<std::string> name = UnescapeQuery(pair.substr(0, eq));
    // A name that cannot be decoded skips its own pair only, not the rest of the query.
    if (!name || *name != key) continue;
    // A bare "flag" is present with an empty value, which callers can tell from the nullopt of an
    // absent key.
    if (eq == std::string_view::npos) return std::string();
    std::optional<std::string> value = UnescapeQuery(pair.substr(eq + 1));
    // An undecodable value does not end the search: "bad=%zz&bad=ok" yields "ok".
    if (value) return value;
  }
  return std::nullopt;
}

Handler Chain(const std::vector<Middleware>& middleware, Handler handler) {
  // Wrapping runs from the last entry to the first, so for {a, b} the result is a(b(handler)) and
  // a sees the request first.
  for (auto it = middleware.rbegin(); it != middleware.rend(); ++it) {
    handler = (*it)(std::move(handler));
  }
  return handler;
}

std::optional<std::string> UnescapePath(std::string_view path) { return Unescape(path, false); }

std::optional<std::string> UnescapeQuery(std::string_view text) { return Unescape(text, true); }

}  // namespace korvane::http

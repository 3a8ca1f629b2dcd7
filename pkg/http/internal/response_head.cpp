/*
 * Turns a status, a header set and a framing choice into the bytes that precede a response body.
 * Output is appended to the caller's string, so pieces can be laid end to end without clearing it.
 * AppendResponseHead does the work, and AppendSimpleResponse builds a short text body first and
 * runs it through the same path. The framing here must match what the connection then writes, or
 * the client misjudges where the body ends.
 */
#include "pkg/http/internal/response_head.h"

#include <ctime>

#include <fmt/format.h>

#include "pkg/strings/strings.h"

namespace korvane::http::internal {
namespace {

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool ValidFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// Fields the server writes itself.
bool ServerOwned(std::string_view name) {
  return strings::EqualFold(name, "Content-Length") || strings::EqualFold(name, "Transfer-Encoding") ||
         strings::EqualFold(name, "Connection");
}

void AppendField(std::string_view name, std::string_view value, std::string& out) {
  out.append(name);
  out.append(": ");
  // Replaced one for one, so "a\r\nb" goes out as "a", two blanks, "b" on a single line.
  for (char c : value) out.push_back(c == '\r' || c == '\n' || c == '\0' ? ' ' : c);
  out.append("\r\n");
}

void AppendStatusLine(int version, int status, std::string& out) {
  out.append(version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  fmt::format_to(std::back_inserter(out), "{:03d} ", status);
  std::string_view text = StatusText(status);
  out.append(text.empty() ? std::string_view("Unknown") : text);
  out.append("\r\n");
}

}  // namespace

std::string_view HttpDate() {
  // No real clock reading equals -1, so a thread's first call formats; being per thread, the cache
  // needs no lock.
  thread_local std::time_t cached_second = -1;
  thread_local char text[32];
  thread_local size_t length = 0;
  std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    length = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    cached_second = now;
  }
  return {text, length};
}

bool StatusHasBody(int status) { return status >= 200 && status != 204 && status != 304; }

void AppendResponseHead(const ResponseHead& head, std::string& out) {
  AppendStatusLine(head.version, head.status, out);
  bool has_date = false;
  std::string_view connection;
  if (head.headers != nullptr) {
    for (const auto& [name, value] : *head.headers) {
      if (!ValidFieldName(name)) continue;
      if (strings::EqualFold(name, "Connection")) {
        // The first non-empty value is held back, because it is written only if an HTTP/1.1
        // connection stays open.
        if (connection.empty()) connection = value;
        continue;
      }
      if (ServerOwned(name)) continue;
      if (strings::EqualFold(name, "Date")) has_date = true;
      AppendField(name, value, out);
    }
  }
  if (!has_date) AppendField("Date", HttpDate(), out);
  // Chunked wins if both are set. With neither, as for an HTTP/1.0 stream, closing the connection
  // ends the body.
  if (head.framing.chunked) {
    out.append("Transfer-Encoding: chunked\r\n");
  } else if (head.framing.content_length) {
    fmt::format_to(std::back_inserter(out), "Content-Length: {}\r\n", *head.framing.content_length);
  }
  if (head.close) {
    out.append("Connection: close\r\n");
  } else if (head.version == 10) {
    // HTTP/1.0 closes by default, so staying open has to be announced.
    out.append("Connection: keep-alive\r\n");
  } else if (!connection.empty()) {
    AppendField("Connection", connection, out);
  }
  out.append("\r\n");
}

void AppendSimpleResponse(int version, int status, std::string_view detail, std::string& out) {
  // Built before the head, which needs its size: 400 with "malformed request target" gives 41
  // bytes.
  std::string body = fmt::format("{} {}", status, StatusText(status));
  if (!detail.empty()) fmt::format_to(std::back_inserter(body), ": {}", detail);
  Headers headers;
  headers.Set("Content-Type", "text/plain; charset=utf-8");
  AppendResponseHead({.version = version,
                      .status = status,
                      .headers = &headers,
                      .framing = {.content_length = body.size()},
                      .close = true},
                     out);
  out.append(body);
}

}  // namespace korvane::http::internal

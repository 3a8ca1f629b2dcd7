/*
 * Picks one link out of a message text: the target of a Markdown link first, then a bare URL, and
 * otherwise the whole text without its outer whitespace.
 */
#include <cctype>

#include <re2/re2.h>

#include "pkg/laozhang/client.h"

namespace korvane::laozhang {

std::string ExtractVideoURL(std::string_view text) {
  static const RE2 kMarkdownLink(R"(\[.*?\]\((https?://[^\s\)]+)\))");
  static const RE2 kBareURL(R"((https?://[^\s]+))");
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  std::string url;
  // Must come before the bare pattern, which would take the closing parenthesis of a Markdown link
  // as part of the URL.
  if (RE2::PartialMatch(text, kMarkdownLink, &url)) return url;
  if (RE2::PartialMatch(text, kBareURL, &url)) return url;
  return std::string(text);
}

}  // namespace korvane::laozhang

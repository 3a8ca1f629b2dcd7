/*
 * Turns an HTML document into text by editing the parsed tree and then walking it. Unwanted
 * elements are removed first, links are then replaced by text nodes that carry their address, and
 * the walk turns what remains into a list of lines. An empty entry in that list stands for a blank
 * line, and the final loop collapses runs of them. The order matters: the walk knows nothing of
 * links or hidden elements and prints the text it finds.
 */
#include "pkg/email/plain_text.h"

#include <algorithm>
#include <array>
#include <vector>

#include "pkg/email/css.h"
#include "pkg/email/html_document.h"

namespace korvane::email {
namespace {

using internal::HTMLDocument;

// White space at either end of a text node: ASCII, and the no-break space
// and next-line characters that the HTML parser decodes from entities.
std::string_view TrimText(std::string_view s) {
  // Repeats until a full pass removes nothing, because ASCII blanks and the two-byte marks can
  // alternate, as in a space, a no-break space and another space.
  for (bool changed = true; changed;) {
    changed = false;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r' ||
                          s.front() == '\f' || s.front() == '\v')) {
      s.remove_prefix(1);
      changed = true;
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r' ||
                          s.back() == '\f' || s.back() == '\v')) {
      s.remove_suffix(1);
      changed = true;
    }
    // Each mark is compared as a whole byte pair, so a letter such as "à", which ends in the byte
    // A0 too, is not cut in half.
    for (std::string_view mark : {std::string_view("\xC2\xA0"), std::string_view("\xC2\x85")}) {
      if (s.starts_with(mark)) {
        s.remove_prefix(mark.size());
        changed = true;
      }
      if (s.ends_with(mark)) {
        s.remove_suffix(mark.size());
        changed = true;
      }
    }
  }
  return s;
}

// Names that are not listed, such as ul, table and td, add no blank line of their own.
bool IsBlock(std::string_view name) {
  static constexpr std::array<std::string_view, 14> kBlocks = {
      "p", "div", "main", "article", "section", "h1", "h2", "h3", "h4", "h5", "h6", "li", "tr"};
  for (std::string_view block : kBlocks) {
    if (name == block) return true;
  }
  return false;
}

// Appends to the lines in document order. An entry may hold line breaks of its own, as the text
// built for a link does.
void Walk(const xmlNode* node, std::vector<std::string>& lines) {
  for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
      std::string_view text = TrimText(reinterpret_cast<const char*>(child->content));
      // White space between tags trims to nothing and must not be added, since an empty entry
      // would print as a blank line.
      if (!text.empty()) lines.emplace_back(text);
      continue;
    }
    if (!internal::IsElement(child)) continue;
    std::string_view name = internal::Name(child);
    if (name == "br") {
      lines.emplace_back();
    } else if (name == "hr") {
      lines.emplace_back("---");
    } else {
      Walk(child, lines);
      // Added after the children, so the blank line follows the block's text.
      if (IsBlock(name)) lines.emplace_back();
    }
  }
}

// Finds the elements to drop (without looking inside them) and the links
// outside them.
void Collect(xmlNode* element, const std::vector<css::Selector>& drop, std::vector<xmlNode*>& dropped,
             std::vector<xmlNode*>& links) {
  // Stopping here keeps the lists apart: no dropped element lies inside another, and no listed
  // link lies inside a dropped one. Removing the dropped elements therefore takes no listed link
  // with it.
  if (internal::MatchesAny(drop, element)) {
    dropped.push_back(element);
    return;
  }
  if (internal::Name(element) == "a") links.push_back(element);
  for (xmlNode* child = element->children; child != nullptr; child = child->next) {
    if (internal::IsElement(child)) Collect(child, drop, dropped, links);
  }
}

}  // namespace

std::string HTMLToPlainText(std::string_view html) {
  Result<HTMLDocument> doc = HTMLDocument::Parse(html);
  if (!doc) return std::string(html);

  // Parsed on the first call and reused by later ones.
  static const std::vector<css::Selector> kDropped = *css::ParseSelectorList("style, script, head, .preheader");
  std::vector<xmlNode*> dropped;
  std::vector<xmlNode*> links;
  Collect(doc->Root(), kDropped, dropped, links);
  for (xmlNode* element : dropped) internal::Remove(element);

  for (xmlNode* link : links) {
    std::optional<std::string> href = internal::Attribute(link, "href");
    if (!href) continue;
    // Copied at once, because TrimText returns a view into its argument.
    std::string text(TrimText(internal::TextContent(link)));
    if (href->empty() || *href == text || href->starts_with("mailto:")) continue;
    // For a link without text, such as one around an image, this starts with a newline, which the
    // walk trims, leaving the address alone.
    std::string replacement = text + "\n" + *href;
    xmlNode* node = xmlNewText(reinterpret_cast<const xmlChar*>(replacement.c_str()));
    // xmlReplaceNode only unlinks the old node, so it has to be freed here, children included. The
    // text before and after the link stays in separate nodes and thus on separate lines.
    xmlReplaceNode(link, node);
    xmlFreeNode(link);
  }

  std::vector<std::string> lines;
  xmlNode* body = doc->Body();
  // Walk visits the children of its argument, so the root's parent is passed to include the root
  // itself.
  Walk(body != nullptr ? body : doc->Root()->parent, lines);

  std::string out;
  bool previous_empty = false;
  // The entries "a", "", "", "b" become "a", one blank line and "b".
  for (const std::string& line : lines) {
    if (line.empty()) {
      if (previous_empty) continue;
      previous_empty = true;
    } else {
      previous_empty = false;
    }
    out += line;
    out += '\n';
  }
  return std::string(TrimText(out));
}

}  // namespace korvane::email

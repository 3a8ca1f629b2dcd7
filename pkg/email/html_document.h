// An HTML document parsed and serialised by libxml2's HTML parser, with the
// tree operations the CSS inliner and the plain-text converter share.
// Internal to pkg/email: it exposes libxml2's node type.
#pragma once

#include <libxml/tree.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/email/css.h"
#include "pkg/errors/error.h"

namespace korvane::email::internal {

class HTMLDocument {
 public:
  // Parses UTF-8 HTML leniently (libxml2 repairs what it can); fails only
  // when no document comes out.
  static Result<HTMLDocument> Parse(std::string_view html);

  // UTF-8 HTML with the document type, as libxml2 writes it.
  std::string Serialize() const;

  xmlNode* Root() const;
  // The body element, or null.
  xmlNode* Body() const;

 private:
  struct Free {
    void operator()(xmlDoc* doc) const;
  };
  explicit HTMLDocument(xmlDoc* doc) : doc_(doc) {}
  std::unique_ptr<xmlDoc, Free> doc_;
};

bool IsElement(const xmlNode* node);
// The element's lower-case name.
std::string_view Name(const xmlNode* node);
std::optional<std::string> Attribute(const xmlNode* node, const char* name);
void SetAttribute(xmlNode* node, const char* name, std::string_view value);
// The text of the node and its descendants.
std::string TextContent(const xmlNode* node);

// Calls `visit` for `node` and every element below it, in document order.
// The callback must not remove the node it is given.
void ForEachElement(xmlNode* node, const std::function<void(xmlNode*)>& visit);

bool Matches(const css::Selector& selector, const xmlNode* element);
bool MatchesAny(const std::vector<css::Selector>& selectors, const xmlNode* element);

// Unlinks and frees the node and its subtree.
void Remove(xmlNode* node);

}  // namespace korvane::email::internal

/*
 * Wraps a libxml2 HTML tree and matches CSS selectors against its elements. Parse builds the tree
 * and hands it to an HTMLDocument, which frees it on destruction, so node pointers from Root, Body
 * or ForEachElement must not outlive that object. Matching starts at the element itself with the
 * selector's last compound and climbs towards the root. Strings that libxml2 allocates are copied
 * into std::string and freed on the spot.
 */
#include "pkg/email/html_document.h"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <mutex>
#include <vector>

namespace korvane::email::internal {
namespace {

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
std::string_view View(const xmlChar* s) {
  return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

void InitOnce() {
  // libxml2 must be initialised once before threads use it.
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

bool HasClass(const xmlNode* element, std::string_view name) {
  std::optional<std::string> classes = Attribute(element, "class");
  if (!classes) return false;
  std::string_view rest = *classes;
  while (!rest.empty()) {
    size_t start = rest.find_first_not_of(" \t\n\r\f");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    size_t end = rest.find_first_of(" \t\n\r\f");
    // At the last token "end" is npos, so substr takes the rest and it is compared before the loop
    // stops. Whole tokens are compared: "btn" does not match the class "btn-primary".
    if (rest.substr(0, end) == name) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  return false;
}

bool MatchesCompound(const css::Compound& compound, const xmlNode* element) {
  if (!compound.tag.empty() && Name(element) != compound.tag) return false;
  if (!compound.id.empty() && Attribute(element, "id") != compound.id) return false;
  for (const std::string& cls : compound.classes) {
    if (!HasClass(element, cls)) return false;
  }
  for (const css::AttributeTest& test : compound.attributes) {
    std::optional<std::string> value = Attribute(element, test.name.c_str());
    if (!value || (test.value && *value != *test.value)) return false;
  }
  return true;
}

const xmlNode* ParentElement(const xmlNode* node) {
  const xmlNode* parent = node->parent;
  // The root element's parent is the document node, not an element; returning null there ends the
  // climb.
  return IsElement(parent) ? parent : nullptr;
}

// Does the selector's part up to compound `index` match with `element` as
// that compound's subject?
bool MatchesFrom(const css::Selector& selector, size_t index, const xmlNode* element) {
  if (!MatchesCompound(selector.compounds[index], element)) return false;
  if (index == 0) return true;
  if (selector.combinators[index - 1] == css::Combinator::kChild) {
    const xmlNode* parent = ParentElement(element);
    return parent != nullptr && MatchesFrom(selector, index - 1, parent);
  }
  // Trying only the nearest match would miss some elements. For "div > ul a" with nested lists,
  // the inner ul may sit in an li and fail the child test while the outer ul sits in the div and
  // succeeds.
  for (const xmlNode* ancestor = ParentElement(element); ancestor != nullptr; ancestor = ParentElement(ancestor)) {
    if (MatchesFrom(selector, index - 1, ancestor)) return true;
  }
  return false;
}

}  // namespace

void HTMLDocument::Free::operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }

Result<HTMLDocument> HTMLDocument::Parse(std::string_view html) {
  InitOnce();
  // htmlReadMemory takes the length as an int, so a larger size would not survive the cast below.
  if (html.size() > static_cast<size_t>(INT32_MAX)) return Fail(errors::New("parse html: document too large"));
  xmlDoc* doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                               HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
  if (doc == nullptr || xmlDocGetRootElement(doc) == nullptr) {
    // No HTMLDocument owns the tree yet, so it is freed by hand.
    if (doc != nullptr) xmlFreeDoc(doc);
    return Fail(errors::New("parse html: no document"));
  }
  return HTMLDocument(doc);
}

std::string HTMLDocument::Serialize() const {
  xmlBuffer* buffer = xmlBufferCreate();
  xmlSaveCtxt* save = xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_AS_HTML | XML_SAVE_NO_DECL);
  xmlSaveDoc(save, doc_.get());
  // Closing flushes pending output into the buffer, so it must come before the buffer is read.
  xmlSaveClose(save);
  std::string out(reinterpret_cast<const char*>(xmlBufferContent(buffer)), static_cast<size_t>(xmlBufferLength(buffer)));
  xmlBufferFree(buffer);
  return out;
}

xmlNode* HTMLDocument::Root() const { return xmlDocGetRootElement(doc_.get()); }

xmlNode* HTMLDocument::Body() const {
  xmlNode* body = nullptr;
  ForEachElement(Root(), [&](xmlNode* node) {
    if (body == nullptr && Name(node) == "body") body = node;
  });
  return body;
}

bool IsElement(const xmlNode* node) { return node != nullptr && node->type == XML_ELEMENT_NODE; }

std::string_view Name(const xmlNode* node) { return View(node->name); }

std::optional<std::string> Attribute(const xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, X(name));
  if (value == nullptr) return std::nullopt;
  std::string out(View(value));
  xmlFree(value);
  return out;
}

void SetAttribute(xmlNode* node, const char* name, std::string_view value) {
  // A string_view need not end in a NUL byte, which xmlSetProp relies on.
  std::string copy(value);
  xmlSetProp(node, X(name), X(copy.c_str()));
}

std::string TextContent(const xmlNode* node) {
  xmlChar* text = xmlNodeGetContent(node);
  std::string out(View(text));
  xmlFree(text);
  return out;
}

void ForEachElement(xmlNode* node, const std::function<void(xmlNode*)>& visit) {
  if (!IsElement(node)) return;
  visit(node);
  for (xmlNode* child = node->children; child != nullptr;) {
    // Saved before the child is visited, so a callback must not free the sibling that follows the
    // node it is given.
    xmlNode* next = child->next;
    ForEachElement(child, visit);
    child = next;
  }
}

bool Matches(const css::Selector& selector, const xmlNode* element) {
  // The empty check also keeps size() - 1 from wrapping round to a huge index.
  return !selector.compounds.empty() && MatchesFrom(selector, selector.compounds.size() - 1, element);
}

bool MatchesAny(const std::vector<css::Selector>& selectors, const xmlNode* element) {
  for (const css::Selector& selector : selectors) {
    if (Matches(selector, element)) return true;
  }
  return false;
}

void Remove(xmlNode* node) {
  // xmlFreeNode does not detach the node, so without the unlink its parent and siblings would keep
  // pointers to freed memory.
  xmlUnlinkNode(node);
  xmlFreeNode(node);
}

}  // namespace korvane::email::internal

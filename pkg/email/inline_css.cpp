/*
 * Rewrites an HTML document so that the rules of its style elements end up as style attributes. A
 * first pass collects the style elements, numbers their rules and leaves behind the text that has
 * to stay a sheet. A second pass gathers the matching declarations for each element, sorts them
 * from weakest to strongest and merges them by property. Candidates point at declarations owned by
 * the rule list, so that list must not change once the second pass has begun.
 */
#include "pkg/email/inline_css.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include "pkg/email/css.h"
#include "pkg/email/html_document.h"

namespace korvane::email {
namespace {

using internal::HTMLDocument;

// The order runs on across style elements: if the first holds two rules, the second starts at 2.
struct OrderedRule {
  css::Rule rule;
  size_t order;
};

// One declaration competing for an element's property.
struct Candidate {
  bool important;
  bool inline_style;
  css::Specificity specificity;
  size_t order;
  const css::Declaration* declaration;

  // Compared from left to right with false below true, so importance outranks the inline flag,
  // which outranks specificity, which outranks source order.
  auto Key() const { return std::tie(important, inline_style, specificity, order); }
};

// xmlNewText copies the text and takes it literally, so no entity in it is decoded.
void ReplaceText(xmlNode* element, const std::string& text) {
  while (element->children != nullptr) internal::Remove(element->children);
  xmlAddChild(element, xmlNewText(reinterpret_cast<const xmlChar*>(text.c_str())));
}

}  // namespace

Result<std::string> InlineCSS(std::string_view html) {
  Result<HTMLDocument> doc = HTMLDocument::Parse(html);
  if (!doc) return Fail(doc.error());

  // Collected before anything is removed, so the tree does not change during the walk.
  std::vector<xmlNode*> style_elements;
  internal::ForEachElement(doc->Root(), [&](xmlNode* node) {
    if (internal::Name(node) == "style") style_elements.push_back(node);
  });
  std::vector<OrderedRule> rules;
  for (xmlNode* style : style_elements) {
    css::StyleSheet sheet = css::ParseStyleSheet(internal::TextContent(style));
    for (css::Rule& rule : sheet.rules) rules.push_back(OrderedRule{std::move(rule), rules.size()});
    if (sheet.kept.empty()) {
      internal::Remove(style);
    } else {
      ReplaceText(style, sheet.kept);
    }
  }
  // The style elements may have been removed or rewritten by now, hence the new serialisation even
  // without rules.
  if (rules.empty()) return doc->Serialize();

  internal::ForEachElement(doc->Root(), [&](xmlNode* element) {
    std::string_view name = internal::Name(element);
    if (name == "html" || name == "head" || name == "style" || name == "script" || name == "meta" ||
        name == "title") {
      return;
    }
    std::vector<Candidate> candidates;
    for (const OrderedRule& ordered : rules) {
      // The highest specificity among the rule's selectors that match.
      std::optional<css::Specificity> best;
      for (const css::Selector& selector : ordered.rule.selectors) {
        // With the selector list "p, .note", a p element of class note gets the specificity of
        // .note.
        if (internal::Matches(selector, element) && (!best || selector.specificity > *best)) best = selector.specificity;
      }
      if (!best) continue;
      for (const css::Declaration& d : ordered.rule.declarations) {
        candidates.push_back(Candidate{d.important, false, *best, ordered.order, &d});
      }
    }
    // An element that no rule matches keeps its style attribute as written.
    if (candidates.empty()) return;
    std::vector<css::Declaration> own = css::ParseDeclarations(internal::Attribute(element, "style").value_or(""));
    // The empty specificity and the zero order are not weighed against a rule's, because the
    // inline flag is compared first.
    for (const css::Declaration& d : own) candidates.push_back(Candidate{d.important, true, {}, 0, &d});
    // Declarations of one rule, or of one style attribute, can have equal keys. The stable sort
    // keeps them as written, so in "color: red; color: blue" blue wins.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.Key() < b.Key(); });
    // Later candidates win; a property keeps the place where it first appeared.
    std::vector<css::Declaration> merged;
    for (const Candidate& c : candidates) {
      auto same = [&](const css::Declaration& d) { return d.property == c.declaration->property; };
      auto it = std::find_if(merged.begin(), merged.end(), same);
      // Importance has done its work in the sort. Written without it, the value can still be
      // overridden by an !important rule left in a style element.
      css::Declaration d{.property = c.declaration->property, .value = c.declaration->value, .important = false};
      if (it == merged.end()) {
        merged.push_back(std::move(d));
      } else {
        *it = std::move(d);
      }
    }
    internal::SetAttribute(element, "style", css::FormatDeclarations(merged));
  });
  return doc->Serialize();
}

}  // namespace korvane::email

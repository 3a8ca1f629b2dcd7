// A small CSS reader for the style sheets of e-mail templates: rule sets,
// declarations and the selectors an inliner can apply to elements.
//
// Supported selectors: type (`p`), universal (`*`), class (`.muted`), id
// (`#main`), attribute presence and equality (`[href]`, `[type="x"]`), their
// compounds (`a.button`), and the descendant (` `) and child (`>`)
// combinators. Anything else (pseudo-classes, pseudo-elements, sibling
// combinators) is unsupported: such a rule stays in the style sheet.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace korvane::email::css {

struct Declaration {
  std::string property;  // lower case
  std::string value;     // without "!important"
  bool important = false;
};

// "color: red; padding: 0 !important" -> two declarations; empty and
// malformed parts are skipped.
std::vector<Declaration> ParseDeclarations(std::string_view text);

// "color: red; padding: 0"
std::string FormatDeclarations(const std::vector<Declaration>& declarations);

// (ids, classes and attributes, types): compared lexicographically.
using Specificity = std::tuple<int, int, int>;

struct AttributeTest {
  std::string name;
  std::optional<std::string> value;  // nullopt: presence only
};

struct Compound {
  std::string tag;  // lower case; "" matches any element
  std::string id;
  std::vector<std::string> classes;
  std::vector<AttributeTest> attributes;
};

enum class Combinator { kDescendant, kChild };

// Compounds from left to right; combinators[i] joins compounds[i] and
// compounds[i + 1].
struct Selector {
  std::vector<Compound> compounds;
  std::vector<Combinator> combinators;
  Specificity specificity{};
};

// nullopt for an empty or unsupported selector.
std::optional<Selector> ParseSelector(std::string_view text);

// nullopt when any selector of the comma-separated list is unsupported.
std::optional<std::vector<Selector>> ParseSelectorList(std::string_view text);

struct Rule {
  std::vector<Selector> selectors;
  std::vector<Declaration> declarations;
};

// A style sheet split into the rules an inliner applies and the text that
// stays in the document: at-rules (media queries keep their whole block)
// and rules with unsupported selectors, in their order.
struct StyleSheet {
  std::vector<Rule> rules;
  std::string kept;
};

// Comments are dropped; an unterminated block ends at the end of the text.
StyleSheet ParseStyleSheet(std::string_view text);

}  // namespace korvane::email::css

// Templates in the Go text/template notation, for the small subset the
// e-mail templates use:
//
//   {{.Field}}                         the field's value
//   {{if .Field}}...{{else}}...{{end}} the first part when the field is set
//   {{template "name" .}}              another template of the set, same data
//   {{define "name"}}...{{end}}        a named template (at the top level)
//   {{/* comment */}}                  nothing
//
// "{{- " and " -}}" trim the white space before and after the action. Text
// of a file outside every define becomes a template named after the file.
// Anything else between braces, an unknown field (when the set knows its
// fields), an unclosed block or a missing template is a parse error naming
// the file and line: "body.html:12: unknown field .Nmae".
//
// Execution in HTML mode escapes each value for its place in the document
// (see html_escape.h); text mode inserts values as they are.
//
// A TemplateSet is immutable once parsed and safe to execute from several
// threads; copying it is cheap (the parsed trees are shared).
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"

namespace korvane::email {

// How a value may be inserted into HTML.
enum class Trust {
  kText,  // untrusted text: escaped, and filtered in URL and CSS positions
  kURL,   // a URL the service itself supplies: no scheme filter
  kCSS,   // a CSS value the service itself supplies: no CSS filter
};

struct Value {
  std::string text;
  Trust trust = Trust::kText;
  bool set = false;  // what {{if}} tests: a non-empty text, a non-zero number
};

using Data = std::map<std::string, Value, std::less<>>;

enum class Mode { kHTML, kText };

class TemplateSet {
 public:
  // Known field names; empty accepts any field and leaves the check to
  // execution.
  explicit TemplateSet(std::set<std::string, std::less<>> fields = {});

  // Adds the templates of one file. Defining a name twice is an error.
  Error Parse(std::string_view file_name, std::string_view source);

  // Checks that every {{template}} names a template of the set.
  Error Check() const;

  bool Has(std::string_view name) const;

  // Runs template `name` over `data`. Fails for an unknown template, a field
  // missing from `data`, and in HTML mode for a value in a place that cannot
  // hold one safely (a tag name, a script, an unquoted attribute, ...).
  Result<std::string> Execute(std::string_view name, const Data& data, Mode mode) const;

 private:
  struct Node;
  using NodeList = std::shared_ptr<const std::vector<Node>>;
  struct Definition {
    std::string file;
    NodeList nodes;
  };
  class Parser;
  class Executor;

  std::set<std::string, std::less<>> fields_;
  std::map<std::string, Definition, std::less<>> templates_;
};

}  // namespace korvane::email

// Moves the rules of a document's <style> elements into the style
// attributes of the elements they match, for mail clients that ignore style
// sheets.
//
// Declarations cascade as in a browser: !important first, then the
// element's own style attribute, then selector specificity, then source
// order. Rules that cannot be applied to elements (media queries and other
// at-rules, selectors with pseudo-classes) stay in their <style> element; a
// <style> element left with nothing is removed.
#pragma once

#include <string>
#include <string_view>

#include "pkg/errors/error.h"

namespace korvane::email {

// The inlined document, serialised again; an error when the HTML cannot be
// parsed at all.
Result<std::string> InlineCSS(std::string_view html);

}  // namespace korvane::email

// Contextual escaping for HTML templates. HTMLContext follows the document
// as literal text is appended and escapes each inserted value for the place
// it lands in:
//
//   text and quoted attribute values   & < > " ' become character references
//   URL attributes (href, src, ...)    an untrusted value at the start of the
//                                      URL whose scheme is not http, https or
//                                      mailto becomes "#ZgotmplZ"; characters
//                                      outside URLs are percent-encoded, and
//                                      after "?" or "#" an untrusted value is
//                                      encoded as one query component
//   style attributes, <style>          an untrusted value with characters that
//                                      could leave a CSS value becomes
//                                      "ZgotmplZ"; trusted CSS stays as is
//
// Values are refused (an error) in places no value can safely go: tag and
// attribute names, unquoted attribute values, event-handler attributes,
// <script> and comments.
#pragma once

#include <string>
#include <string_view>

#include "pkg/email/template.h"
#include "pkg/errors/error.h"

namespace korvane::email {

// What a filter puts in place of a value it refused.
inline constexpr std::string_view kFilteredValue = "ZgotmplZ";

class HTMLContext {
 public:
  // Follows `literal` as the next piece of the document.
  void Feed(std::string_view literal);

  // The text to insert for `value` at the current position (already fed).
  Result<std::string> Escape(const Value& value);

 private:
  enum class State {
    kText, kLessThan, kBang, kComment, kDeclaration, kEndTag, kTagName, kInTag,
    kAttrName, kAfterAttrName, kBeforeValue, kAttrValue, kRawText,
  };
  enum class AttrKind { kPlain, kURL, kCSS, kScript };
  enum class URLPart { kStart, kPreQuery, kQueryOrFragment };

  void Step(char c);
  void EndOfTag();
  void StartValue(char quote);

  State state_ = State::kText;
  std::string tag_;
  std::string attr_;
  AttrKind attr_kind_ = AttrKind::kPlain;
  URLPart url_part_ = URLPart::kStart;
  char quote_ = 0;
  int dashes_ = 0;       // "-" seen in a row (comment start and end)
  std::string raw_tail_;  // the last bytes of <style>/<script> text
};

}  // namespace korvane::email

/*
 * Escapes template values by tracking, one character at a time, where in the HTML document the
 * output stands. Feed runs literal text through the state machine in Step, with StartValue and
 * EndOfTag handling the moves into attribute values and out of start tags. Escape picks an
 * encoding from the resulting state, then feeds its own output back, so literals and values must
 * arrive in document order on one object. A refused value leaves the state as it was.
 */
#include "pkg/email/html_escape.h"

#include <algorithm>
#include <array>

#include "pkg/html/escape.h"
#include "pkg/strings/strings.h"

namespace korvane::email {
namespace {

using strings::Lower;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAlnum(char c) { return IsAlpha(c) || (c >= '0' && c <= '9'); }

bool IsURLAttribute(std::string_view name) {
  static constexpr std::array<std::string_view, 15> kNames = {
      "href", "src", "action", "formaction", "cite", "background", "poster", "longdesc",
      "usemap", "codebase", "data", "manifest", "icon", "profile", "xmlns"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

// The reserved characters of a URL, and the "%" of the escapes it holds.
constexpr std::string_view kReservedAndEscapes = "!#$&*+,/:;=?@[]%";

// Percent-encodes what may not appear in a URL. With `normalize`, reserved
// characters and existing escapes stay (the value is a URL or a part of
// one); without, only unreserved characters stay (the value is one query
// component).
std::string EncodeURL(std::string_view text, bool normalize) {
  // As part of a URL, "a b&c" becomes "a%20b&c"; as a query component, "a%20b%26c".
  return strings::PercentEncode(text, normalize ? kReservedAndEscapes : std::string_view());
}

// True when the URL has no scheme, or http, https or mailto.
bool HasSafeScheme(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos) return true;
  std::string_view scheme = url.substr(0, colon);
  if (scheme.find('/') != std::string_view::npos) return true;  // the colon is in the path
  std::string lower = Lower(scheme);
  return lower == "http" || lower == "https" || lower == "mailto";
}

// A CSS value that cannot leave its declaration: no quotes, brackets,
// comments, escapes, at-rules or expressions.
bool IsSafeCSSValue(std::string_view value) {
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    // The explicit length is needed because the list starts with a NUL byte, which would otherwise
    // end it at once.
    if (std::string_view("\0\"'()/;@[\\]`{}<>", 17).find(c) != std::string_view::npos) return false;
    if (c == '-' && i > 0 && value[i - 1] == '-') return false;
  }
  std::string lower = Lower(value);
  return lower.find("expression") == std::string::npos && lower.find("mozbinding") == std::string::npos;
}

Error Refuse(std::string_view where) { return errors::New(std::string("a value cannot be inserted ") + std::string(where)); }

}  // namespace

void HTMLContext::Feed(std::string_view literal) {
  for (char c : literal) Step(c);
}

void HTMLContext::EndOfTag() {
  std::string tag = Lower(tag_);
  if (tag == "style" || tag == "script") {
    // The lower-case name is stored because Step and Escape compare against it.
    tag_ = tag;
    raw_tail_.clear();
    state_ = State::kRawText;
  } else {
    state_ = State::kText;
  }
}

// Classifies the value by the attribute's lower-cased name before its first character is read; a
// quote of 0 means the value is unquoted.
void HTMLContext::StartValue(char quote) {
  std::string name = Lower(attr_);
  if (name == "style") {
    attr_kind_ = AttrKind::kCSS;
  } else if (name.starts_with("on")) {
    attr_kind_ = AttrKind::kScript;
  } else if (IsURLAttribute(name)) {
    attr_kind_ = AttrKind::kURL;
  } else {
    attr_kind_ = AttrKind::kPlain;
  }
  url_part_ = URLPart::kStart;
  quote_ = quote;
  state_ = State::kAttrValue;
}

void HTMLContext::Step(char c) {
  switch (state_) {
    case State::kText:
      if (c == '<') state_ = State::kLessThan;
      return;
    case State::kLessThan:
      if (IsAlpha(c)) {
        tag_.assign(1, c);
        state_ = State::kTagName;
      } else if (c == '/') {
        state_ = State::kEndTag;
      } else if (c == '!') {
        dashes_ = 0;
        state_ = State::kBang;
      } else {
        state_ = State::kText;
        // The character is read again as text: in "<<p" the second "<" must still be able to open
        // a tag.
        Step(c);
      }
      return;
    case State::kBang:
      if (c == '-' && ++dashes_ == 2) {
        dashes_ = 0;
        state_ = State::kComment;
      } else if (c != '-') {
        state_ = c == '>' ? State::kText : State::kDeclaration;
      }
      return;
    case State::kComment:
      // Tested before the count is updated, because ">" itself resets the count to 0. Three or
      // more hyphens close the comment too.
      if (c == '>' && dashes_ >= 2) state_ = State::kText;
      dashes_ = c == '-' ? dashes_ + 1 : 0;
      return;
    case State::kDeclaration:
    case State::kEndTag:
      if (c == '>') state_ = State::kText;
      return;
    case State::kTagName:
      if (IsAlnum(c) || c == '-') {
        tag_.push_back(c);
      } else if (c == '>') {
        EndOfTag();
      } else {
        state_ = State::kInTag;
      }
      return;
    case State::kInTag:
      if (c == '>') {
        EndOfTag();
      } else if (!IsSpace(c) && c != '/') {
        attr_.assign(1, c);
        state_ = State::kAttrName;
      }
      return;
    case State::kAttrName:
      if (c == '=') {
        state_ = State::kBeforeValue;
      } else if (c == '>') {
        EndOfTag();
      } else if (IsSpace(c)) {
        state_ = State::kAfterAttrName;
      } else {
        attr_.push_back(c);
      }
      return;
    case State::kAfterAttrName:
      if (c == '=') {
        state_ = State::kBeforeValue;
      } else if (c == '>') {
        EndOfTag();
      } else if (!IsSpace(c)) {
        attr_.assign(1, c);
        state_ = State::kAttrName;
      }
      return;
    case State::kBeforeValue:
      if (c == '"' || c == '\'') {
        StartValue(c);
      } else if (c == '>') {
        EndOfTag();
      } else if (!IsSpace(c)) {
        StartValue(0);
        // The character that opened an unquoted value is also part of it, so a leading "?" moves
        // url_part_ on at once.
        Step(c);
      }
      return;
    case State::kAttrValue:
      // Inside quotes only the same quote ends the value; spaces and ">" are data there.
      if (quote_ != 0 ? c == quote_ : IsSpace(c)) {
        state_ = State::kInTag;
      } else if (quote_ == 0 && c == '>') {
        EndOfTag();
      } else if (c == '?' || c == '#') {
        // This lasts until the next StartValue: kPreQuery is entered only from kStart, so a later
        // "/" does not undo it.
        url_part_ = URLPart::kQueryOrFragment;
      } else if (url_part_ == URLPart::kStart) {
        url_part_ = URLPart::kPreQuery;
      }
      return;
    case State::kRawText: {
      raw_tail_.push_back(Lower(c));
      std::string end = "</" + tag_;
      // The tail is a sliding window as long as the end marker, 7 bytes for "</style". In
      // "<</style" the first "<" drops out and the rest still matches.
      if (raw_tail_.size() > end.size()) raw_tail_.erase(0, raw_tail_.size() - end.size());
      if (raw_tail_ == end) state_ = State::kEndTag;
      return;
    }
  }
}

Result<std::string> HTMLContext::Escape(const Value& value) {
  std::string out;
  switch (state_) {
    case State::kText:
      out = html::Escape(value.text);
      break;
    case State::kRawText:
      if (tag_ != "style") return Fail(Refuse("into a script"));
      // No character references here: style text is raw, so a browser would not decode them.
      out = (value.trust == Trust::kCSS || IsSafeCSSValue(value.text)) ? value.text : std::string(kFilteredValue);
      break;
    case State::kAttrValue:
      if (quote_ == 0) return Fail(Refuse("into an unquoted attribute value"));
      switch (attr_kind_) {
        case AttrKind::kScript:
          return Fail(Refuse("into an event handler attribute"));
        case AttrKind::kCSS:
          out = (value.trust == Trust::kCSS || IsSafeCSSValue(value.text)) ? value.text : std::string(kFilteredValue);
          break;
        case AttrKind::kURL: {
          bool trusted = value.trust == Trust::kURL;
          if (url_part_ == URLPart::kStart && !trusted && !HasSafeScheme(value.text)) {
            out = "#" + std::string(kFilteredValue);
          } else {
            // A value marked kURL keeps its reserved characters even after "?"; another value
            // there becomes a single component, so "a&b" adds no second parameter.
            out = EncodeURL(value.text, trusted || url_part_ != URLPart::kQueryOrFragment);
          }
          break;
        }
        case AttrKind::kPlain:
          out = value.text;
          break;
      }
      // Comes last for the CSS, URL and plain kinds alike, so that a quote in the value cannot end
      // the attribute.
      out = html::Escape(out);
      break;
    case State::kComment:
      return Fail(Refuse("into a comment"));
    default:
      return Fail(Refuse("into a tag outside a quoted attribute value"));
  }
  // The inserted text moves the state as a literal would: after the value "/s?q=" in an href, the
  // next one is encoded as a query component unless it is marked kURL.
  Feed(out);
  return out;
}

}  // namespace korvane::email

// IndentedJSON: writes a JSON document with two blanks of indentation per
// level, ": " between a key and its value, and "{}" / "[]" for empty
// containers. Strings are escaped for safe embedding in HTML: "<", ">" and "&"
// become \u003c, \u003e and \u0026, U+2028 and U+2029 are escaped, and bytes
// that are not valid UTF-8 become U+FFFD.
//
// Internal to pkg/openapi.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/errors/error.h"

namespace korvane::openapi {

class IndentedJSON {
 public:
  void BeginObject();
  void BeginArray();
  // Closes the innermost open object or array.
  void End();
  // Starts a member of the innermost object; its value follows.
  void Key(std::string_view key);
  void String(std::string_view text);
  // Writes a whole value, objects with their keys in the value's own order.
  // Fails for values JSON cannot express (non-finite numbers, binary data).
  Error Write(const nlohmann::json& value);

  const std::string& text() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  struct Frame {
    char close;
    bool empty;
  };
  // Separates a new element (an array entry or an object member) from the
  // previous one and indents it.
  void NextElement();
  // Called before every value: inside an array, the value is a new element.
  void BeforeValue();
  void Newline(size_t depth);

  std::string out_;
  std::vector<Frame> open_;
  bool after_key_ = false;
};

// text as a quoted JSON string with the escapes above, appended to out.
void AppendQuoted(std::string& out, std::string_view text);

}  // namespace korvane::openapi

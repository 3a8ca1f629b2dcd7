// Reading what a language model answers when asked for a JSON object.
//
// Models wrap the object in a Markdown code fence, put prose around it, or
// write a number as text; all of that is tolerated. What cannot be read (no
// object, broken JSON, a value of a kind that cannot stand for its field)
// fails with "JSON unmarshal: <reason> (preview: <the cleaned answer, cut to
// 120 bytes and "..." when longer>)", an error that wraps ErrUnreadableAnswer.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/errors/error.h"

namespace korvane::personagen {

// "unreadable model answer"; wrapped by every failure of ReadAnswer.
extern const Error ErrUnreadableAnswer;

// The answer trimmed, its code fence removed (the first line, and the last
// when it is exactly three backticks), then cut to the span from the first
// "{" to the last "}" when both exist in that order.
std::string CleanAnswer(std::string_view text);

// Reads fields of a decoded answer. A missing or null key reads as the zero
// value. A number may come as text ("27"), and an integer field accepts a
// fraction (truncated toward zero); a value of any other wrong kind is noted
// and the first such field is reported by ReadAnswer.
class AnswerFields {
 public:
  explicit AnswerFields(nlohmann::json object, std::shared_ptr<std::string> problem = nullptr,
                        std::string prefix = "");

  std::string Text(std::string_view key);
  int Int(std::string_view key);
  double Float(std::string_view key);
  // A list of texts; a single text reads as a list of one.
  std::vector<std::string> List(std::string_view key);
  // A nested object; a missing one reads as empty.
  AnswerFields Object(std::string_view key);

  // The first field that could not be read, "" when none.
  const std::string& problem() const { return *problem_; }

 private:
  const nlohmann::json* Find(std::string_view key) const;
  void Bad(std::string_view key, std::string_view wanted);

  nlohmann::json object_;
  std::shared_ptr<std::string> problem_;
  std::string prefix_;
};

// Cleans and decodes the answer as a JSON object and hands its fields to
// read; fails as described at the top of this file.
Error ReadAnswer(std::string_view text, const std::function<void(AnswerFields&)>& read);

}  // namespace korvane::personagen

/*
 * Reads a language model's answer as a JSON object and hands its fields to a callback. ReadAnswer
 * strips the wrapping, parses, runs the callback on an AnswerFields and then checks whether a
 * problem was noted. The typed getters do not fail by themselves: they return an empty value and
 * record the first mismatch in a text shared by the nested objects. A missing or null field is not
 * a mismatch.
 */
#include "pkg/personagen/llm_answer.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "pkg/strings/strings.h"

namespace korvane::personagen {
namespace {

constexpr size_t kPreviewBytes = 120;

// At most kPreviewBytes, backed off to the start of a character so that the
// preview never ends inside one.
std::string Preview(const std::string& cleaned) {
  if (cleaned.size() <= kPreviewBytes) return cleaned;
  // The byte tested is the first one to be dropped. If a two-byte character occupies bytes 119 and
  // 120, byte 120 is a continuation byte, so the cut moves back to 119 and the whole character is
  // left out.
  size_t cut = kPreviewBytes;
  while (cut > 0 && (static_cast<unsigned char>(cleaned[cut]) & 0xC0) == 0x80) --cut;
  return cleaned.substr(0, cut) + "...";
}

Error Unreadable(std::string_view reason, const std::string& cleaned) {
  return Error(fmt::format("JSON unmarshal: {} (preview: {})", reason, Preview(cleaned)), {ErrUnreadableAnswer});
}

// A number written as text, as models sometimes do ("27", " 0.72 ").
std::optional<double> NumberInText(std::string_view text) {
  text = strings::Trim(text, strings::kSpaces);
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed, so "27 years" is refused. from_chars also accepts "inf" and
  // "nan", which the finiteness test turns away.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

const Error ErrUnreadableAnswer = errors::New("unreadable model answer");

std::string CleanAnswer(std::string_view text) {
  std::string out(strings::Trim(text, strings::kSpaces));
  if (out.size() >= 3 && out.starts_with("```")) {
    std::vector<std::string_view> lines;
    std::string_view rest = out;
    for (;;) {
      size_t nl = rest.find('\n');
      lines.push_back(rest.substr(0, nl));
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
    if (lines.size() > 1) {
      // The first line goes whole, including a language tag after the backticks. The last line
      // goes only if it is a bare fence, so an answer cut off before its closing fence keeps its
      // last line.
      lines.erase(lines.begin());
      if (strings::Trim(lines.back(), strings::kSpaces) == "```") lines.pop_back();
      std::string joined;
      for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += lines[i];
      }
      // The lines are views into out, so the text is joined in a separate string and out is
      // replaced only afterwards.
      out = std::move(joined);
    }
  }
  // Keeps the span from the first opening to the last closing brace, which drops chatter around
  // the object: Sure: {"a":1} Done. becomes {"a":1}. Without such a pair the text stays as it is,
  // and ReadAnswer then rejects it.
  size_t open = out.find('{');
  size_t close = out.rfind('}');
  if (open != std::string::npos && close != std::string::npos && open < close) {
    out = out.substr(open, close - open + 1);
  }
  return out;
}

// The root gets a new problem text; objects made by Object() pass theirs on, so a mismatch at any
// depth reaches the root.
AnswerFields::AnswerFields(nlohmann::json object, std::shared_ptr<std::string> problem, std::string prefix)
    : object_(std::move(object)),
      problem_(problem ? std::move(problem) : std::make_shared<std::string>()),
      prefix_(std::move(prefix)) {}

const nlohmann::json* AnswerFields::Find(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return nullptr;
  return &*it;
}

void AnswerFields::Bad(std::string_view key, std::string_view wanted) {
  // Only the first problem is kept. The prefix gives the full path, as in "field a.b: want text".
  if (problem_->empty()) *problem_ = fmt::format("field {}{}: want {}", prefix_, key, wanted);
}

std::string AnswerFields::Text(std::string_view key) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return {};
  if (v->is_string()) return v->get<std::string>();
  Bad(key, "text");
  return {};
}

double AnswerFields::Float(std::string_view key) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return 0;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) {
    if (std::optional<double> n = NumberInText(v->get_ref<const std::string&>())) return *n;
  }
  Bad(key, "a number");
  return 0;
}

int AnswerFields::Int(std::string_view key) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return 0;
  if (!v->is_number() && !v->is_string()) {
    Bad(key, "a number");
    return 0;
  }
  const double value = Float(key);
  // The range is checked before the cast because converting an out-of-range double to int is
  // undefined. The cast drops the fraction, so 27.9 gives 27. Unreadable text has already been
  // reported by Float, which returned 0.
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    Bad(key, "a number in range");
    return 0;
  }
  return static_cast<int>(value);
}

std::vector<std::string> AnswerFields::List(std::string_view key) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return {};
  // A lone text counts as a list of one. In an array, by contrast, a single item that is not text
  // discards the whole list and notes a problem.
  if (v->is_string()) return {v->get<std::string>()};
  std::vector<std::string> out;
  if (v->is_array()) {
    for (const nlohmann::json& item : *v) {
      if (!item.is_string()) {
        Bad(key, "a list of texts");
        return {};
      }
      out.push_back(item.get<std::string>());
    }
    return out;
  }
  Bad(key, "a list of texts");
  return {};
}

AnswerFields AnswerFields::Object(std::string_view key) {
  const nlohmann::json* v = Find(key);
  std::string prefix = fmt::format("{}{}.", prefix_, key);
  // A missing object gives an empty one, so the callback can read nested fields without checking
  // and gets their empty values.
  if (v == nullptr) return AnswerFields(nlohmann::json::object(), problem_, std::move(prefix));
  if (!v->is_object()) {
    Bad(key, "an object");
    return AnswerFields(nlohmann::json::object(), problem_, std::move(prefix));
  }
  return AnswerFields(*v, problem_, std::move(prefix));
}

Error ReadAnswer(std::string_view text, const std::function<void(AnswerFields&)>& read) {
  const std::string cleaned = CleanAnswer(text);
  nlohmann::json decoded;
  try {
    decoded = nlohmann::json::parse(cleaned);
  } catch (const nlohmann::json::exception& e) {
    return Unreadable(e.what(), cleaned);
  }
  if (!decoded.is_object()) return Unreadable("not a JSON object", cleaned);
  AnswerFields fields(std::move(decoded));
  // The callback runs to its end even after a mismatch, so whatever it stored must be discarded
  // when an error is returned.
  read(fields);
  if (!fields.problem().empty()) return Unreadable(fields.problem(), cleaned);
  return Error();
}

}  // namespace korvane::personagen

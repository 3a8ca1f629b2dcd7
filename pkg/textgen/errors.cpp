/*
 * Defines the error kinds of text generation and sorts provider errors into them by searching
 * their message text. Each provider has its own ordered table, and one shared routine walks it, so
 * a new provider needs only a table.
 */
#include "pkg/textgen/errors.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "pkg/strings/strings.h"

namespace korvane::textgen {

const Error ErrInvalidConfig("textgen: invalid configuration");
const Error ErrInvalidRequest("textgen: invalid request");
const Error ErrNoProvidersConfigured("textgen: no providers configured");
const Error ErrContentBlocked("textgen: content blocked");
const Error ErrTimeout("textgen: timeout");

namespace {

struct Word {
  std::string_view text;
  bool word_start;  // must begin a word
};

struct Row {
  std::initializer_list<Word> words;
  const Error* kind;
};

bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// Tries every occurrence, since an early one may sit inside a word: in "unlimited, limit hit" the
// first "limit" follows an "n" and is passed over, the second follows a space and matches.
bool Contains(const std::string& text, const Word& word) {
  for (size_t at = text.find(word.text); at != std::string::npos; at = text.find(word.text, at + 1)) {
    if (!word.word_start || at == 0 || !IsLetter(text[at - 1])) return true;
  }
  return false;
}

// The first matching row wins, so a message with both "quota" and "rate" is a quota error. An
// empty error comes back as it is.
Error Classify(const Error& err, std::initializer_list<Row> rows) {
  if (!err) return err;
  // The text is lowered but the table words are not, so they must be written in lower case.
  const std::string text = strings::Lower(err.message());
  for (const Row& row : rows) {
    for (const Word& word : row.words) {
      if (Contains(text, word)) return Error(fmt::format("{}: {}", row.kind->message(), err.message()), {*row.kind});
    }
  }
  return err;
}

}  // namespace

Error ClassifyGeminiError(const Error& err) {
  // Here "429" means quota; in the LaoZhang table it means a rate limit.
  return Classify(err, {
                           {{{"quota", false}, {"429", false}}, &ErrQuotaExceeded},
                           {{{"rate", true}, {"limit", true}}, &ErrRateLimited},
                           {{{"safety", false}, {"blocked", false}}, &ErrContentBlocked},
                           {{{"timeout", false}, {"deadline", false}}, &ErrTimeout},
                       });
}

Error ClassifyLaoZhangError(const Error& err) {
  return Classify(err, {
                           {{{"quota", false}}, &ErrQuotaExceeded},
                           {{{"rate", true}, {"429", false}}, &ErrRateLimited},
                           {{{"safety", false}, {"blocked", false}, {"content", true}}, &ErrContentBlocked},
                           {{{"timeout", false}, {"deadline", false}}, &ErrTimeout},
                       });
}

}  // namespace korvane::textgen

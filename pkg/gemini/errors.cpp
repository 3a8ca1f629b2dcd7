/*
 * Sorts provider errors, which arrive as free text, into fixed kinds by searching the lower-cased
 * message for known phrases, then decides from the kind whether another attempt makes sense.
 * Classification has to come first: IsRetryableError reads no text, it only looks for a kind
 * already in the error chain.
 */
#include "pkg/gemini/errors.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

#include "pkg/strings/strings.h"

namespace korvane::gemini {

const Error ErrInvalidConfig("invalid configuration");
const Error ErrRateLimit("rate limit exceeded");
const Error ErrServerError("server error");
const Error ErrInvalidRequest("invalid request");
const Error ErrTimeout("request timeout");
const Error ErrUnauthorized("unauthorized");
const Error ErrQuotaExceeded("quota exceeded");
const Error ErrContentBlocked("content blocked by safety filters");

namespace {

struct Row {
  std::initializer_list<std::string_view> words;
  const Error* kind;
};

}  // namespace

Error ClassifyError(const Error& err) {
  if (!err) return err;
  // Row order settles texts that fit several rows: "quota exceeded and rate limit hit" stops at
  // the first row and stays retryable. Phrases must be lower case, as only the message is folded.
  static const Row kRows[] = {
      {{"rate limit", "resource exhausted", "too many requests"}, &ErrRateLimit},
      {{"quota", "billing"}, &ErrQuotaExceeded},
      {{"unauthorized", "unauthenticated", "invalid api key", "permission denied"}, &ErrUnauthorized},
      {{"blocked", "safety", "harmful"}, &ErrContentBlocked},
      {{"timeout", "deadline exceeded"}, &ErrTimeout},
      {{"internal", "unavailable", "server error"}, &ErrServerError},
      {{"invalid", "bad request", "malformed"}, &ErrInvalidRequest},
  };
  const std::string text = strings::Lower(err.message());
  for (const Row& row : kRows) {
    for (std::string_view word : row.words) {
      // Joining keeps both errors findable with errors::Is.
      if (text.find(word) != std::string::npos) return errors::Join({*row.kind, err});
    }
  }
  return err;
}

bool IsRetryableError(const Error& err) {
  return errors::Is(err, ErrRateLimit) || errors::Is(err, ErrServerError) || errors::Is(err, ErrTimeout);
}

}  // namespace korvane::gemini

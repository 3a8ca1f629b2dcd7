/*
 * Turns an error into a FailureType, first by matching known routing errors in its chain, then by
 * searching its lowercased text. The result decides whether a provider enters cooldown and which
 * outcome the metrics show.
 */
#include "pkg/routing/classify.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "pkg/routing/errors.h"

namespace korvane::routing {

namespace {

std::string Lowered(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: tolower is undefined for negative char values.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The text is already lowercase, so the words must be too.
bool ContainsAny(const std::string& text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != std::string::npos; });
}

}  // namespace

FailureType ClassifyError(const Error& err) {
  if (!err) return FailureType::kNone;
  if (errors::Is(err, ErrRateLimit) || errors::Is(err, ErrQuotaExceeded)) return FailureType::kRateLimit;
  if (errors::Is(err, ErrServerUnavailable)) return FailureType::kTransient;
  std::string text = Lowered(err.message());
  // Checked before the server words, so "503: quota exceeded" counts as a rate limit.
  if (ContainsAny(text, {"rate limit", "ratelimit", "too many requests", "429", "quota", "resource_exhausted"})) {
    return FailureType::kRateLimit;
  }
  if (ContainsAny(text, {"503", "500", "unavailable", "overloaded", "service unavailable", "temporarily unavailable",
                         "server error", "internal server error"})) {
    return FailureType::kTransient;
  }
  return FailureType::kNone;
}

}  // namespace korvane::routing

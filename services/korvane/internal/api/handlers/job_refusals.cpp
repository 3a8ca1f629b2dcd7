/*
 * Looks through an error's causes for the refusals the queue is known to give and turns the first
 * match into a client answer. No match gives an empty Error, which leaves the failure to the
 * caller.
 */
#include "services/korvane/internal/api/handlers/job_refusals.h"

#include <algorithm>
#include <optional>
#include <string>

#include "pkg/http/http.h"
#include "pkg/httperror/http_error.h"
#include "pkg/queue/errors.h"

namespace korvane::api::handlers {
namespace {

// The text of the error that names `target` as its cause: the refusal as the
// queue worded it, without what callers added around it.
std::optional<std::string> RefusalText(const Error& err, const Error& target) {
  if (!err) return std::nullopt;
  const auto& causes = err.causes();
  // Given "enqueue: no worker can run X", the outer error does not name the target directly, so
  // the search goes down and returns the inner text without the prefix.
  if (std::find(causes.begin(), causes.end(), target) != causes.end()) return err.message();
  for (const Error& cause : causes) {
    if (auto text = RefusalText(cause, target)) return text;
  }
  return std::nullopt;
}

}  // namespace

Error JobRefusal(const Error& err) {
  if (errors::Is(err, queue::ErrTooManyJobs)) return httperror::TooManyRequests("too many jobs in progress");
  if (errors::Is(err, queue::ErrNoWorker)) {
    // The fallback serves a bare ErrNoWorker, which has no cause naming it.
    return httperror::New(http::status::kServiceUnavailable, httperror::code::kServiceUnavailable,
                          RefusalText(err, queue::ErrNoWorker).value_or("no worker can run the job"));
  }
  if (errors::Is(err, queue::ErrNoHandler)) {
    return httperror::New(http::status::kServiceUnavailable, httperror::code::kServiceUnavailable,
                          "generation is not configured: no AI provider is set "
                          "(LAOZHANG_API_KEY or GEMINI_API_KEY)");
  }
  return Error();
}

}  // namespace korvane::api::handlers

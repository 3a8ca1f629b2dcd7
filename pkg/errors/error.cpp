/*
 * Builds and searches trees of errors, where each Error points to a shared immutable Rep and a
 * null pointer means success. Wrap, WrapAll and Join compose the message once, at creation, and
 * store the causes beside it. Is walks those causes and does not look at the text.
 */
#include "pkg/errors/error.h"

namespace korvane {

namespace {
// The accessors return references, so a success needs lasting empty objects to refer to.
const std::string kEmptyMessage;
const std::vector<Error> kNoCauses;

// Replaces each "{}" in format with the next text of parts.
std::string Substitute(std::string_view format, const std::vector<Error>& causes) {
  std::string out;
  out.reserve(format.size() + 32);
  size_t next = 0;
  bool any_placeholder = false;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '{' && i + 1 < format.size() && format[i + 1] == '}') {
      any_placeholder = true;
      // A placeholder beyond the last cause prints nothing: "a {} b {}" with the single cause "x"
      // gives "a x b ".
      if (next < causes.size()) out += causes[next].message();
      ++next;
      ++i;
      continue;
    }
    out.push_back(format[i]);
  }
  // "save" with causes "x" and "y" gives "save: x: y". Once a placeholder occurs, surplus causes
  // are left out of the text.
  if (!any_placeholder) {
    for (const Error& cause : causes) {
      out += ": ";
      out += cause.message();
    }
  }
  return out;
}
}  // namespace

Error::Error(std::string message)
    : rep_(std::make_shared<const Rep>(Rep{std::move(message), {}, nullptr})) {}

Error::Error(std::string message, std::vector<Error> causes,
             std::shared_ptr<const errors::Payload> payload)
    : rep_(std::make_shared<const Rep>(Rep{std::move(message), std::move(causes), std::move(payload)})) {}

const std::string& Error::message() const noexcept { return rep_ ? rep_->message : kEmptyMessage; }

const std::vector<Error>& Error::causes() const noexcept { return rep_ ? rep_->causes : kNoCauses; }

const errors::Payload* Error::payload() const noexcept { return rep_ ? rep_->payload.get() : nullptr; }

namespace errors {

bool Payload::Matches(const Error&) const { return false; }

Error Wrap(std::string_view format, const Error& cause) {
  if (!cause) return Error();
  std::vector<Error> causes{cause};
  std::string message = Substitute(format, causes);
  return Error(std::move(message), std::move(causes));
}

Error WrapAll(std::string_view format, std::vector<Error> causes) {
  // This must run before the loop, which moves the causes out. Empty causes still take their
  // placeholder here: "{}/{}" with an empty one and "x" gives "/x".
  std::string message = Substitute(format, causes);
  std::vector<Error> kept;
  kept.reserve(causes.size());
  for (Error& cause : causes) {
    if (cause) kept.push_back(std::move(cause));
  }
  return Error(std::move(message), std::move(kept));
}

Error Join(std::vector<Error> errs) {
  std::vector<Error> kept;
  std::string message;
  for (Error& err : errs) {
    if (!err) continue;
    if (!message.empty()) message.push_back('\n');
    // The text is copied before the error is moved away below.
    message += err.message();
    kept.push_back(std::move(err));
  }
  if (kept.empty()) return Error();
  return Error(std::move(message), std::move(kept));
}

bool Is(const Error& err, const Error& target) {
  // Success matches only success.
  if (!err || !target) return err == target;
  if (err == target) return true;
  if (const Payload* payload = err.payload(); payload != nullptr && payload->Matches(target)) return true;
  for (const Error& cause : err.causes()) {
    if (Is(cause, target)) return true;
  }
  return false;
}

Error WithPayload(std::string message, std::shared_ptr<const Payload> payload, std::vector<Error> causes) {
  return Error(std::move(message), std::move(causes), std::move(payload));
}

}  // namespace errors
}  // namespace korvane

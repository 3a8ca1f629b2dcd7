// Error values: cheap, immutable, shareable descriptions of a failure.
//
// An empty Error means success. A non-empty Error has a message, zero or more
// causes (wrapping and joining keep them) and optionally a typed payload such
// as an HTTP error. Sentinels are Error constants compared by identity;
// errors::is walks the whole cause tree, errors::as finds a typed payload.
//
// Error and Result are [[nodiscard]]: a returned failure is handled, or
// dropped on purpose with a (void) cast and a comment that says why.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace korvane {

class Error;

namespace errors {

// Base of typed payloads carried by an Error. A payload can widen what
// errors::is accepts as a match (for instance "any HTTP error with status 404").
class Payload {
 public:
  virtual ~Payload() = default;
  // True when this payload should count as the target error. Called for every
  // node of the tree that carries a payload; the default matches nothing.
  virtual bool Matches(const Error& target) const;
};

}  // namespace errors

class [[nodiscard]] Error {
 public:
  // Success.
  Error() = default;

  // A new error with a message and no causes. Two errors made by separate calls
  // never compare equal, so a `static const Error` works as a sentinel.
  explicit Error(std::string message);

  // A new error with a message, causes and an optional payload.
  Error(std::string message, std::vector<Error> causes,
        std::shared_ptr<const errors::Payload> payload = nullptr);

  // True when this is a failure.
  explicit operator bool() const noexcept { return rep_ != nullptr; }
  bool ok() const noexcept { return rep_ == nullptr; }

  // The full text ("" for success).
  const std::string& message() const noexcept;
  const std::vector<Error>& causes() const noexcept;
  const errors::Payload* payload() const noexcept;

  // Identity: the same error value (copies of one error are identical).
  friend bool operator==(const Error& a, const Error& b) noexcept { return a.rep_ == b.rep_; }

 private:
  struct Rep {
    std::string message;
    std::vector<Error> causes;
    std::shared_ptr<const errors::Payload> payload;
  };
  std::shared_ptr<const Rep> rep_;
};

// A value or an Error: std::expected<T, Error>, but [[nodiscard]].
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(const std::expected<T, Error>& other) : std::expected<T, Error>(other) {}
  Result(std::expected<T, Error>&& other) : std::expected<T, Error>(std::move(other)) {}
};

// Shorthand for the failing side of a Result: `return Fail(err);`.
inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

namespace errors {

// Creates a plain error with a fixed message.
inline Error New(std::string message) { return Error(std::move(message)); }

// Creates an error whose message is formatted; it has no causes.
template <class... Args>
Error Newf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// Wraps a cause: the message is `format` with the cause's text substituted for
// each "{}" placeholder in turn, as in Wrap("insert auth code: {}", err). With
// no placeholder the cause's text is appended after ": ". An empty cause gives
// an empty (success) error.
Error Wrap(std::string_view format, const Error& cause);

// Wraps several causes into one error whose message is `format` with each
// cause's text substituted for the "{}" placeholders in order; all causes stay
// matchable. Empty causes are skipped (and their placeholder prints "").
Error WrapAll(std::string_view format, std::vector<Error> causes);

// Joins errors: the message is their texts separated by line breaks; each one
// stays matchable. Empty errors are dropped; joining nothing gives success.
Error Join(std::vector<Error> errs);

// True when err, or any error in its cause tree, is target (identity), or
// carries a payload that matches target.
bool Is(const Error& err, const Error& target);

// The first payload of type T in err's cause tree (depth-first, err first),
// or null.
template <class T>
const T* As(const Error& err) {
  if (!err) return nullptr;
  if (auto* p = dynamic_cast<const T*>(err.payload())) return p;
  for (const Error& cause : err.causes()) {
    if (auto* p = As<T>(cause)) return p;
  }
  return nullptr;
}

// Makes an error carrying a payload.
Error WithPayload(std::string message, std::shared_ptr<const Payload> payload,
                  std::vector<Error> causes = {});

}  // namespace errors
}  // namespace korvane

template <>
struct fmt::formatter<korvane::Error> : fmt::formatter<std::string_view> {
  auto format(const korvane::Error& err, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(err.message(), ctx);
  }
};

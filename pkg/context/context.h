// Context: cancellation, an optional deadline and request-scoped values.
//
// A Context is a cheap immutable handle passed explicitly as the first
// argument of blocking operations. Derived contexts (WithCancel, WithTimeout,
// WithValue) see their parent's cancellation, deadline and values. Values are
// looked up by typed keys that their owning package defines:
//
//   inline const ContextKey<std::string> kRequestIdKey{"request_id"};
//   Context ctx2 = ctx.WithValue(kRequestIdKey, std::string("abc"));
//   const std::string* id = ctx2.Value(kRequestIdKey);
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "pkg/errors/error.h"

namespace korvane {

namespace context_detail {
struct CancelState;
struct Node;
}  // namespace context_detail

// Identifies one request-scoped value of type T. Keys compare by address, so
// each key must be a single object with static storage duration.
template <class T>
class ContextKey {
 public:
  explicit constexpr ContextKey(const char* name) : name_(name) {}
  ContextKey(const ContextKey&) = delete;
  ContextKey& operator=(const ContextKey&) = delete;
  const char* name() const { return name_; }

 private:
  const char* name_;
};

// Undoes a callback registered with Context::OnCancel when destroyed.
class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(std::weak_ptr<context_detail::CancelState> state, uint64_t id)
      : state_(std::move(state)), id_(id) {}
  CancelRegistration(CancelRegistration&& other) noexcept { *this = std::move(other); }
  CancelRegistration& operator=(CancelRegistration&& other) noexcept;
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration() { Reset(); }
  void Reset();

 private:
  std::weak_ptr<context_detail::CancelState> state_;
  uint64_t id_ = 0;
};

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that is never cancelled and carries nothing. Same as Background().
  Context();
  static Context Background() { return Context(); }

  // True once the context is cancelled or its deadline has passed.
  bool Done() const;
  // Empty while not done; errors::Canceled or errors::DeadlineExceeded after.
  Error Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Sleeps until the context is done or `timeout` has elapsed, whichever comes
  // first. Returns true when the context is done.
  bool WaitFor(Clock::duration timeout) const;
  // Blocks until the context is done (or its deadline passes).
  void Wait() const;

  // Runs `callback` once when the context is cancelled (explicitly, by its own
  // cancel function or an ancestor's); immediately when it already is. Deadlines
  // are observed lazily and do not trigger callbacks. The callback runs on the
  // cancelling thread and must not block. Destroying the registration removes it.
  [[nodiscard]] CancelRegistration OnCancel(std::function<void()> callback) const;

  template <class T>
  const T* Value(const ContextKey<T>& key) const {
    return static_cast<const T*>(FindValue(&key));
  }

  template <class T>
  Context WithValue(const ContextKey<T>& key, T value) const {
    return WithErasedValue(&key, std::make_shared<const T>(std::move(value)));
  }

 private:
  friend struct ContextFactory;
  explicit Context(std::shared_ptr<const context_detail::Node> node) : node_(std::move(node)) {}
  const void* FindValue(const void* key) const;
  Context WithErasedValue(const void* key, std::shared_ptr<const void> value) const;

  std::shared_ptr<const context_detail::Node> node_;
};

// Cancels the context it was returned with (and all contexts derived from it).
// Safe to call more than once and from any thread.
using CancelFunc = std::function<void()>;

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Context::Clock::duration timeout);

namespace errors {
// "context canceled"
extern const Error Canceled;
// "context deadline exceeded"
extern const Error DeadlineExceeded;
}  // namespace errors

}  // namespace korvane

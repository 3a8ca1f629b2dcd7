/*
 * Implements contexts as chains of immutable nodes that point to their parents, with cancellation
 * kept in separate shared states. A value node reuses its parent's state, while a node from Derive
 * gets a new one registered with the nearest state above it. Cancelling marks a state, wakes its
 * waiters, runs its callbacks and then descends into the registered children. Deadlines have no
 * timer: they are compared with the clock when a context is queried or a wait ends. Each state's
 * mutex guards its maps and the switch to cancelled, and is released before callbacks run or
 * children are cancelled.
 */
#include "pkg/context/context.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace korvane {

namespace errors {
const Error Canceled("context canceled");
const Error DeadlineExceeded("context deadline exceeded");
}  // namespace errors

namespace context_detail {

// Shared cancellation state of one cancellable context and its descendants
// that add no cancellation of their own.
struct CancelState : std::enable_shared_from_this<CancelState> {
  // A child owns its parent's state, while the parent refers back only weakly, so there is no
  // ownership cycle and unused children can be freed.
  std::shared_ptr<CancelState> parent;
  std::optional<Context::Clock::time_point> deadline;  // effective: min of own and ancestors'
  uint64_t id_in_parent = 0;

  // Set under mu so that registrations and waiters cannot miss the change; atomic so that Done and
  // Err can read it without locking.
  std::atomic<bool> cancelled{false};
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  // Numbers both children and callbacks. It starts at 1, leaving 0 to mean "not registered".
  uint64_t next_id = 1;
  std::unordered_map<uint64_t, std::weak_ptr<CancelState>> children;
  std::unordered_map<uint64_t, std::function<void()>> callbacks;

  // Takes the parent's mutex, so the last reference to a child must not be dropped while that
  // mutex is held.
  ~CancelState() {
    if (parent) parent->RemoveChild(id_in_parent);
  }

  void RemoveChild(uint64_t id) {
    std::lock_guard lock(mu);
    children.erase(id);
  }

  void Cancel() {
    // Filled under the lock but used after it is released: a callback may call OnCancel or Reset
    // on this same context, which would deadlock on mu. Holding children as shared_ptr also delays
    // their destructors, which lock mu too, until the lock is gone.
    std::vector<std::shared_ptr<CancelState>> to_cancel;
    std::vector<std::function<void()>> to_run;
    {
      std::lock_guard lock(mu);
      // The first caller wins; later calls return here, so callbacks are not run twice.
      if (cancelled.exchange(true)) return;
      for (auto& [id, weak] : children) {
        if (auto child = weak.lock()) to_cancel.push_back(std::move(child));
      }
      children.clear();
      for (auto& [id, cb] : callbacks) to_run.push_back(std::move(cb));
      callbacks.clear();
    }
    cv.notify_all();
    for (auto& cb : to_run) cb();
    for (auto& child : to_cancel) child->Cancel();
  }

  bool Expired() const { return deadline && Context::Clock::now() >= *deadline; }
};

struct Node {
  std::shared_ptr<const Node> parent;
  std::shared_ptr<CancelState> cancel;  // nearest cancellable ancestor (or self), may be null
  const void* key = nullptr;
  std::shared_ptr<const void> value;
};

}  // namespace context_detail

using context_detail::CancelState;
using context_detail::Node;

// Gives Derive, a free function, access to the private constructor and node of Context.
struct ContextFactory {
  static Context Make(std::shared_ptr<const Node> node) { return Context(std::move(node)); }
  static const std::shared_ptr<const Node>& NodeOf(const Context& ctx) { return ctx.node_; }
};

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& other) noexcept {
  if (this != &other) {
    // Drops the callback held so far before taking over the other one, which would otherwise stay
    // registered with no owner.
    Reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void CancelRegistration::Reset() {
  if (auto state = state_.lock()) {
    std::lock_guard lock(state->mu);
    state->callbacks.erase(id_);
  }
  state_.reset();
  id_ = 0;
}

Context::Context() = default;

bool Context::Done() const {
  if (!node_ || !node_->cancel) return false;
  const CancelState& state = *node_->cancel;
  return state.cancelled.load(std::memory_order_acquire) || state.Expired();
}

Error Context::Err() const {
  if (!node_ || !node_->cancel) return Error();
  const CancelState& state = *node_->cancel;
  // Checked before the deadline, so a context that is both cancelled and past its deadline reports
  // Canceled.
  if (state.cancelled.load(std::memory_order_acquire)) {
    return errors::Canceled;
  }
  if (state.Expired()) return errors::DeadlineExceeded;
  return Error();
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  if (!node_ || !node_->cancel) return std::nullopt;
  return node_->cancel->deadline;
}

bool Context::WaitFor(Clock::duration timeout) const {
  auto until = Clock::now() + timeout;
  if (!node_ || !node_->cancel) {
    // Never cancelled: just sleep.
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock lock(mu);
    cv.wait_until(lock, until, [] { return false; });
    return false;
  }
  CancelState& state = *node_->cancel;
  // Nothing signals cv when a deadline passes, so the wait itself must end there. With a 5 s
  // timeout and a deadline 20 ms away, it wakes after 20 ms and Done returns true.
  if (state.deadline && *state.deadline < until) until = *state.deadline;
  std::unique_lock lock(state.mu);
  state.cv.wait_until(lock, until, [&] { return state.cancelled.load(); });
  lock.unlock();
  return Done();
}

void Context::Wait() const {
  if (!node_ || !node_->cancel) {
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock lock(mu);
    cv.wait(lock, [] { return false; });
    return;
  }
  // Waits in finite slices, since adding a maximal duration to the current time in WaitFor would
  // overflow.
  while (!WaitFor(std::chrono::hours(24))) {
  }
}

CancelRegistration Context::OnCancel(std::function<void()> callback) const {
  if (!node_ || !node_->cancel) return CancelRegistration();
  std::shared_ptr<CancelState> state = node_->cancel;
  {
    // The check and the insertion share one lock with Cancel, so a callback is either collected
    // there or run below, not lost in between.
    std::lock_guard lock(state->mu);
    if (!state->cancelled.load()) {
      uint64_t id = state->next_id++;
      state->callbacks.emplace(id, std::move(callback));
      return CancelRegistration(state, id);
    }
  }
  callback();
  return CancelRegistration();
}

// Walks from the newest node to the root, so the nearest value for a key hides older ones. Nodes
// from Derive have a null key and match no real key address.
const void* Context::FindValue(const void* key) const {
  for (const Node* node = node_.get(); node != nullptr; node = node->parent.get()) {
    if (node->key == key) return node->value.get();
  }
  return nullptr;
}

Context Context::WithErasedValue(const void* key, std::shared_ptr<const void> value) const {
  auto node = std::make_shared<Node>();
  node->parent = node_;
  node->cancel = node_ ? node_->cancel : nullptr;
  node->key = key;
  node->value = std::move(value);
  return Context(std::move(node));
}

namespace {

std::pair<Context, CancelFunc> Derive(const Context& parent,
                                      std::optional<Context::Clock::time_point> deadline) {
  const auto& parent_node = ContextFactory::NodeOf(parent);
  auto state = std::make_shared<CancelState>();
  std::shared_ptr<CancelState> parent_state = parent_node ? parent_node->cancel : nullptr;
  state->deadline = deadline;
  if (parent_state) {
    // The earlier deadline wins: a child asking for 1 h under a parent with 20 ms left gets the
    // parent's.
    if (parent_state->deadline && (!state->deadline || *parent_state->deadline < *state->deadline)) {
      state->deadline = parent_state->deadline;
    }
    bool parent_cancelled = false;
    {
      // Keeps a concurrent Cancel from slipping between the check and the registration, which
      // would leave the child uncancelled.
      std::lock_guard lock(parent_state->mu);
      if (parent_state->cancelled.load()) {
        parent_cancelled = true;
      } else {
        state->id_in_parent = parent_state->next_id++;
        parent_state->children.emplace(state->id_in_parent, state);
        // Set only once registered, so the destructor does not try to remove a child that was
        // never added.
        state->parent = parent_state;
      }
    }
    if (parent_cancelled) state->Cancel();
  }
  auto node = std::make_shared<Node>();
  node->parent = parent_node;
  node->cancel = state;
  // The cancel function does not keep the state alive; once the state is gone, calling it does
  // nothing.
  std::weak_ptr<CancelState> weak = state;
  CancelFunc cancel = [weak] {
    if (auto s = weak.lock()) s->Cancel();
  };
  return {ContextFactory::Make(std::move(node)), std::move(cancel)};
}

}  // namespace

std::pair<Context, CancelFunc> WithCancel(const Context& parent) { return Derive(parent, std::nullopt); }

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point deadline) {
  return Derive(parent, deadline);
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Context::Clock::duration timeout) {
  return Derive(parent, Context::Clock::now() + timeout);
}

}  // namespace korvane

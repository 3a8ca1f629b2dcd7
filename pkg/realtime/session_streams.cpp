/*
 * Keeps track of which user and session each open stream belongs to, so that streams can be closed
 * by session, by user or when their session ends. One mutex guards the entries, the two indexes
 * and the deadlines. Streams to close are collected under it and closed after it is released,
 * because each close calls back into Remove, which takes the entry out everywhere. The expiry
 * thread starts with the first deadline and runs until the destructor stops it.
 */
#include "pkg/realtime/session_streams.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace korvane::realtime {

using StreamPtr = std::shared_ptr<http::Stream>;
using Clock = std::chrono::system_clock;

namespace {

// Closes the streams outside the lock: a close runs the streams' close
// callbacks, which come back to remove them.
void CloseAll(const std::vector<StreamPtr>& streams) {
  for (const StreamPtr& stream : streams) stream->Close();
}

}  // namespace

// Held by shared_ptr, so that the expiry thread can own a reference and close callbacks can tell
// whether it still exists.
struct SessionStreams::State {
  using Key = const http::Stream*;
  struct Entry {
    StreamOwner owner;
    // Weak, so that being tracked here does not keep a stream alive.
    std::weak_ptr<http::Stream> stream;
  };

  std::mutex mu;
  std::condition_variable deadline_changed;
  bool stop = false;
  std::unordered_map<Key, Entry> entries;
  std::unordered_map<std::string, std::unordered_set<Key>> by_session;
  std::unordered_map<std::string, std::unordered_set<Key>> by_user;
  // A multimap, because several streams of one session share the same end time.
  std::multimap<Clock::time_point, Key> deadlines;

  // Under mu.
  void Remove(Key key) {
    auto it = entries.find(key);
    if (it == entries.end()) return;
    // Refers into the entry, which is why the entry is erased last.
    const StreamOwner& owner = it->second.owner;
    auto drop = [key](auto& index, const std::string& name) {
      auto found = index.find(name);
      if (found == index.end()) return;
      found->second.erase(key);
      if (found->second.empty()) index.erase(found);
    };
    drop(by_user, owner.user_id);
    if (!owner.session_id.empty()) drop(by_session, owner.session_id);
    if (owner.session_ends) {
      // Streams with the same end time are told apart by key, so only this stream's deadline goes.
      auto [first, last] = deadlines.equal_range(*owner.session_ends);
      for (auto d = first; d != last; ++d) {
        if (d->second == key) {
          deadlines.erase(d);
          break;
        }
      }
    }
    entries.erase(it);
  }

  // Under mu: the live streams among `keys` that `wanted` picks.
  template <class Pick>
  std::vector<StreamPtr> Streams(const std::unordered_set<Key>& keys, Pick wanted) {
    std::vector<StreamPtr> out;
    for (Key key : keys) {
      const Entry& entry = entries.at(key);
      if (!wanted(entry.owner)) continue;
      if (StreamPtr stream = entry.stream.lock()) out.push_back(std::move(stream));
    }
    return out;
  }

  void ExpiryLoop() {
    std::unique_lock lock(mu);
    while (!stop) {
      if (deadlines.empty()) {
        // Add and the destructor wake this wait; the loop then checks everything again, which also
        // covers spurious wake-ups.
        deadline_changed.wait(lock);
        continue;
      }
      const Clock::time_point next = deadlines.begin()->first;
      const Clock::time_point now = Clock::now();
      if (now < next) {
        deadline_changed.wait_until(lock, next);
        continue;
      }
      std::vector<StreamPtr> closing;
      // Deadlines equal to now are due as well: at 12:00, those of 11:59 and 12:00 are taken and
      // 12:01 stays.
      auto due_end = deadlines.upper_bound(now);
      for (auto d = deadlines.begin(); d != due_end; ++d) {
        Entry& entry = entries.at(d->second);
        // The deadline is spent; the entry goes when the stream has closed.
        entry.owner.session_ends.reset();
        if (StreamPtr stream = entry.stream.lock()) closing.push_back(std::move(stream));
      }
      deadlines.erase(deadlines.begin(), due_end);
      lock.unlock();
      CloseAll(closing);
      // Lets go of the streams before locking again, so that none is destroyed while mu is held.
      closing.clear();
      lock.lock();
    }
  }
};

SessionStreams::SessionStreams() : state_(std::make_shared<State>()) {}

SessionStreams::~SessionStreams() {
  {
    std::lock_guard lock(state_->mu);
    // Set under mu, so the loop cannot miss it between checking stop and starting to wait.
    state_->stop = true;
  }
  state_->deadline_changed.notify_all();
  if (expiry_.joinable()) expiry_.join();
}

void SessionStreams::Add(const StreamOwner& owner, const StreamPtr& stream) {
  // A null stream or an owner without a user id is ignored; an empty session id is allowed and
  // only skips the session index.
  if (!stream || owner.user_id.empty()) return;
  const State::Key key = stream.get();
  {
    std::lock_guard lock(state_->mu);
    state_->entries.insert_or_assign(key, State::Entry{owner, stream});
    state_->by_user[owner.user_id].insert(key);
    if (!owner.session_id.empty()) state_->by_session[owner.session_id].insert(key);
    if (owner.session_ends) {
      state_->deadlines.emplace(*owner.session_ends, key);
      if (!expiry_.joinable()) expiry_ = std::thread([state = state_] { state->ExpiryLoop(); });
    }
  }
  state_->deadline_changed.notify_all();
  // Runs at once when the stream has already ended.
  stream->OnClose([weak = std::weak_ptr<State>(state_), key] {
    auto state = weak.lock();
    if (!state) return;
    std::lock_guard lock(state->mu);
    state->Remove(key);
  });
}

void SessionStreams::CloseSession(std::string_view session_id) {
  std::vector<StreamPtr> closing;
  {
    std::lock_guard lock(state_->mu);
    auto found = state_->by_session.find(std::string(session_id));
    if (found == state_->by_session.end()) return;
    closing = state_->Streams(found->second, [](const StreamOwner&) { return true; });
  }
  CloseAll(closing);
}

// With an empty keep_session every stream of the user closes. Otherwise that session's streams
// stay open, while streams without a session id still close, as "" differs from it.
void SessionStreams::CloseUser(std::string_view user_id, std::string_view keep_session) {
  std::vector<StreamPtr> closing;
  {
    std::lock_guard lock(state_->mu);
    auto found = state_->by_user.find(std::string(user_id));
    if (found == state_->by_user.end()) return;
    closing = state_->Streams(found->second, [&](const StreamOwner& owner) {
      return keep_session.empty() || owner.session_id != keep_session;
    });
  }
  CloseAll(closing);
}

size_t SessionStreams::Count() const {
  std::lock_guard lock(state_->mu);
  return state_->entries.size();
}

}  // namespace korvane::realtime

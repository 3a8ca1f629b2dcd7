// SessionStreams: the open event streams of the process by the session they
// were opened with. A stream belongs to its session and lives no longer:
// it closes when the session is revoked (CloseSession, CloseUser) and when
// the session reaches its end, whatever became of the access token the
// stream was opened with.
//
// Thread-safe. One thread of its own, started with the first stream that
// has an end, closes streams when their session ends; it stops with the
// object. The streams' close callbacks may outlive the object.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "pkg/http/http.h"

namespace korvane::realtime {

// Whose stream it is: the signed-in user, the session of the token it was
// opened with ("" for a token without one) and when that session ends.
struct StreamOwner {
  std::string user_id{};
  std::string session_id{};
  std::optional<std::chrono::system_clock::time_point> session_ends{};
};

class SessionStreams {
 public:
  SessionStreams();
  ~SessionStreams();
  SessionStreams(const SessionStreams&) = delete;
  SessionStreams& operator=(const SessionStreams&) = delete;

  // Follows the stream until it closes; a stream without a user is not
  // followed.
  void Add(const StreamOwner& owner, const std::shared_ptr<http::Stream>& stream);
  // Closes every stream opened with the session.
  void CloseSession(std::string_view session_id);
  // Closes every stream of the user except those opened with
  // `keep_session` (streams without a session included).
  void CloseUser(std::string_view user_id, std::string_view keep_session = {});
  // Streams followed right now.
  size_t Count() const;

 private:
  struct State;

  // Shared with the expiry thread and held weakly by the close callbacks.
  std::shared_ptr<State> state_;
  std::thread expiry_;  // started with the first deadline; joined by the destructor
};

}  // namespace korvane::realtime

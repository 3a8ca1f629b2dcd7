// SSEHandler: the endpoint that opens an event stream on one channel, given
// by the query parameter "channel" (the rule is CheckChannel's, channel.h):
// the caller's own "user:<id>" channel or a named "channel:<name>". Anything
// else is refused with 400, another user's channel with 403, and a caller
// who already has HubOptions::max_streams_per_user streams open with 429.
// The route puts it behind the bearer-token (or stream ticket) and session
// checks, which leave the caller and its session in the context; it answers
// its own refusals in plain text. A stream belongs to the session of the
// token or ticket it was opened with and closes when that session is
// revoked or reaches its end (see SessionStreams); the token itself may
// expire meanwhile.
#pragma once

#include <memory>
#include <string>

#include "pkg/http/http.h"
#include "pkg/logging/logger.h"
#include "pkg/realtime/hub.h"
#include "pkg/realtime/stream_quota.h"

namespace korvane::realtime {

class SSEHandler {
 public:
  SSEHandler(std::shared_ptr<SSEHub> hub, logging::Logger logger);

  // Opens the stream and returns at once; the connection then owns it. The
  // client gets {"type":"connected"} first, then the channel's events, and a
  // keep-alive comment whenever it has heard nothing for the hub's period.
  void ServeHTTP(http::ResponseWriter& w, http::Request& r) const;

 private:
  std::shared_ptr<SSEHub> hub_;
  logging::Logger logger_;
  std::shared_ptr<const std::string> connected_;  // the greeting, shared by all streams
  std::shared_ptr<StreamQuota> quota_;             // shared with the streams' close callbacks
};

}  // namespace korvane::realtime

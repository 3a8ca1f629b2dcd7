// SSEHandler: the endpoint that opens an event stream on one channel, given
// by the query parameter "channel": the caller's own "user:<id>" channel or
// any named "channel:<name>". The route puts it behind the bearer-token and
// session checks; it answers its own refusals in plain text.
#pragma once

#include <memory>
#include <string>

#include "pkg/http/http.h"
#include "pkg/logging/logger.h"
#include "pkg/realtime/hub.h"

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
};

}  // namespace korvane::realtime

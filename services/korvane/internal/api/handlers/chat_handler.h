// Chat: posting to the shared chat channel. A message is broadcast at once
// as a "chat" event on "channel:general", and a job is queued for the AI
// answer, which streams to the same channel.
#pragma once

#include <memory>
#include <string>

#include "pkg/auth/user.h"
#include "pkg/errors/error.h"
#include "pkg/http/http.h"
#include "pkg/logging/logger.h"
#include "pkg/queue/queue.h"
#include "pkg/realtime/publisher.h"
#include "services/korvane/internal/domain/time.h"

namespace korvane::api::handlers {

// Body of POST /chat/messages.
struct SendMessageRequest {
  std::string content{};

  void Describe(auto& fields) { fields("content", content, "required,min=1,max=5000"); }
};

class Chat {
 public:
  Chat(std::shared_ptr<queue::Producer> producer, std::shared_ptr<realtime::EventPublisher> publisher,
       const logging::Logger& logger, domain::Clock clock = domain::SystemClock());

  // POST /chat/messages: 200 {"status":"sent","id"}. The answer does not
  // depend on whether the AI answer could be queued.
  Error SendMessage(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const;

 private:
  std::shared_ptr<queue::Producer> producer_;
  std::shared_ptr<realtime::EventPublisher> publisher_;
  logging::Logger logger_;
  domain::Clock clock_;
};

}  // namespace korvane::api::handlers

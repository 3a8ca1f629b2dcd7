#include "services/korvane/internal/api/handlers/chat_handler.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "pkg/app/bind.h"
#include "pkg/httpresponse/writer.h"
#include "pkg/timefmt/timefmt.h"
#include "pkg/uuid/uuid.h"
#include "services/korvane/internal/jobs/payloads.h"

namespace korvane::api::handlers {
namespace {

// The caller's name as chat shows it to everyone on the channel: the
// account's display name from the token, else "Anonymous". The e-mail
// address is never shown.
std::string SenderName(const auth::User& caller) { return caller.name.empty() ? "Anonymous" : caller.name; }

}  // namespace

Chat::Chat(std::shared_ptr<queue::Producer> producer, std::shared_ptr<realtime::EventPublisher> publisher,
           const logging::Logger& logger, domain::Clock clock)
    : producer_(std::move(producer)),
      publisher_(std::move(publisher)),
      logger_(logger.WithComponent("ChatHandler")),
      clock_(std::move(clock)) {}

Error Chat::SendMessage(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const {
  SendMessageRequest body;
  if (Error err = app::BindAndValidate(r, body)) return err;
  std::string id = uuid::NewUUID();
  auto now = clock_();

  nlohmann::ordered_json message;
  message["id"] = id;
  message["content"] = body.content;
  message["userId"] = caller.id;
  message["userName"] = SenderName(caller);
  message["timestamp"] = timefmt::RFC3339(now);
  // The message is accepted even when nobody is listening.
  (void)publisher_->SendToChannel(
      realtime::kGeneralChannel,
      realtime::SSEEvent{
          .type = "chat", .timestamp = now, .job_id = id, .message = body.content, .result = std::move(message)});

  Result<std::string> job = jobs::Enqueue(
      *producer_, r.ctx,
      jobs::AIChatResponsePayload{
          .user_id = caller.id, .content = body.content, .channel = std::string(realtime::kGeneralChannel)});
  if (!job) logger_.Error("failed to enqueue AI chat response", {{"error", job.error()}});

  nlohmann::ordered_json data;
  data["status"] = "sent";
  data["id"] = id;
  httpresponse::OK(w, r, data);
  return Error();
}

}  // namespace korvane::api::handlers

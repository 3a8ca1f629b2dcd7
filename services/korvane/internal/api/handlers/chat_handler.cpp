#include "services/korvane/internal/api/handlers/chat_handler.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "pkg/app/bind.h"
#include "pkg/auth/context.h"
#include "pkg/httpresponse/writer.h"
#include "pkg/queue/job.h"
#include "pkg/timefmt/timefmt.h"
#include "pkg/uuid/uuid.h"

namespace korvane::api::handlers {
namespace {

struct Sender {
  std::string id;
  std::string name;
};

// The caller as chat shows it: the name from the account's metadata, else
// the e-mail address, else "Anonymous".
Sender SenderOf(const auth::User* user) {
  if (user == nullptr) return {"anonymous", "Anonymous"};
  Sender sender{user->id, "Anonymous"};
  if (auto it = user->metadata.find("name"); it != user->metadata.end() && !it->second.empty()) {
    sender.name = it->second;
  } else if (!user->email.empty()) {
    sender.name = user->email;
  }
  return sender;
}

}  // namespace

Chat::Chat(std::shared_ptr<queue::Producer> producer, std::shared_ptr<realtime::EventPublisher> publisher,
           const logging::Logger& logger, domain::Clock clock)
    : producer_(std::move(producer)),
      publisher_(std::move(publisher)),
      logger_(logger.WithComponent("ChatHandler")),
      clock_(std::move(clock)) {}

Error Chat::SendMessage(http::ResponseWriter& w, http::Request& r) const {
  SendMessageRequest body;
  if (Error err = app::BindAndValidate(r, body)) return err;
  Sender sender = SenderOf(auth::GetUser(r.ctx));
  std::string id = uuid::NewUUID();
  auto now = clock_();

  nlohmann::ordered_json message;
  message["id"] = id;
  message["content"] = body.content;
  message["userId"] = sender.id;
  message["userName"] = sender.name;
  message["timestamp"] = timefmt::RFC3339(now);
  // The message is accepted even when nobody is listening.
  (void)publisher_->SendToChannel(
      realtime::kGeneralChannel,
      realtime::SSEEvent{
          .type = "chat", .timestamp = now, .job_id = id, .message = body.content, .result = std::move(message)});

  Result<std::string> job = producer_->Enqueue(
      r.ctx, queue::kTypeAIChatResponse,
      {{"content", body.content}, {"userID", sender.id}, {"channel", std::string(realtime::kGeneralChannel)}});
  if (!job) logger_.Error("failed to enqueue AI chat response", {{"error", job.error()}});

  nlohmann::ordered_json data;
  data["status"] = "sent";
  data["id"] = id;
  httpresponse::OK(w, r, data);
  return Error();
}

}  // namespace korvane::api::handlers

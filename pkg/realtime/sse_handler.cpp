#include "pkg/realtime/sse_handler.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/auth/context.h"
#include "pkg/http/plain_text.h"

namespace korvane::realtime {

namespace {

constexpr std::string_view kUserPrefix = "user:";
constexpr std::string_view kNamedPrefix = "channel:";
constexpr std::string_view kKeepalive = ": keepalive\n\n";
// The first event of every stream; it carries no timestamp.
constexpr std::string_view kConnected = "data: {\"type\":\"connected\"}\n\n";

// A channel name is a known prefix followed by at least one character.
bool HasNonEmptySuffix(std::string_view channel, std::string_view prefix) {
  return channel.size() > prefix.size() && channel.starts_with(prefix);
}

}  // namespace

SSEHandler::SSEHandler(std::shared_ptr<SSEHub> hub, logging::Logger logger)
    : hub_(std::move(hub)), logger_(std::move(logger)), connected_(std::make_shared<const std::string>(kConnected)) {}

void SSEHandler::ServeHTTP(http::ResponseWriter& w, http::Request& r) const {
  const std::string channel = r.QueryValue("channel").value_or(std::string());
  if (channel.empty()) {
    http::WritePlainText(w, http::status::kBadRequest, "channel parameter required");
    return;
  }
  const bool user_channel = HasNonEmptySuffix(channel, kUserPrefix);
  if (!user_channel && !HasNonEmptySuffix(channel, kNamedPrefix)) {
    http::WritePlainText(w, http::status::kBadRequest, "channel must be user:<id> or channel:<id>");
    return;
  }
  if (user_channel) {
    const auth::User* caller = auth::GetUser(r.ctx);
    const std::string_view owner = std::string_view(channel).substr(kUserPrefix.size());
    if (caller == nullptr || caller->id != owner) {
      http::WritePlainText(w, http::status::kForbidden, "forbidden: not your channel");
      return;
    }
  }

  http::Headers& headers = w.Header();
  headers.Set("Content-Type", "text/event-stream");
  headers.Set("Cache-Control", "no-cache");
  headers.Set("Connection", "keep-alive");
  headers.Set("X-Accel-Buffering", "no");
  const HubOptions& options = hub_->options();
  Result<std::shared_ptr<http::Stream>> stream = w.StartStream(http::StreamOptions{
      .keepalive = options.keepalive,
      .keepalive_payload = std::string(kKeepalive),
      .max_queued = options.max_queued,
      .close_on_shutdown = true,
  });
  if (!stream) {
    headers.Clear();
    http::WritePlainText(w, http::status::kInternalServerError, "streaming not supported");
    return;
  }
  // The greeting is queued before the stream joins the channel, so it always
  // comes first.
  (*stream)->Send(connected_);
  hub_->Register(channel, *stream);
  logger_.Info("SSE client connected", {{"channel", channel}});
  (*stream)->OnClose([logger = logger_, channel] { logger.Debug("SSE client disconnected", {{"channel", channel}}); });
}

}  // namespace korvane::realtime

#include "pkg/realtime/sse_handler.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/auth/context.h"
#include "pkg/http/plain_text.h"
#include "pkg/realtime/channel.h"

namespace korvane::realtime {

namespace {

constexpr std::string_view kKeepalive = ": keepalive\n\n";
// The first event of every stream; it carries no timestamp.
constexpr std::string_view kConnected = "data: {\"type\":\"connected\"}\n\n";

}  // namespace

SSEHandler::SSEHandler(std::shared_ptr<SSEHub> hub, logging::Logger logger)
    : hub_(std::move(hub)),
      logger_(std::move(logger)),
      connected_(std::make_shared<const std::string>(kConnected)),
      quota_(std::make_shared<StreamQuota>(hub_->options().max_streams_per_user)) {}

void SSEHandler::ServeHTTP(http::ResponseWriter& w, http::Request& r) const {
  const std::string channel = r.QueryValue("channel").value_or(std::string());
  const auth::User* caller = auth::GetUser(r.ctx);
  const ChannelAccess access = CheckChannel(channel, caller != nullptr ? std::string_view(caller->id) : "");
  if (access != ChannelAccess::kAllowed) {
    const int status = access == ChannelAccess::kForbidden ? http::status::kForbidden : http::status::kBadRequest;
    http::WritePlainText(w, status, RefusalText(access));
    return;
  }
  // The route lets only signed-in callers through; the quota counts per caller.
  const std::string holder = caller != nullptr ? caller->id : std::string();
  if (!quota_->Acquire(holder)) {
    http::WritePlainText(w, http::status::kTooManyRequests, "too many open streams");
    return;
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
    quota_->Release(holder);
    headers.Clear();
    http::WritePlainText(w, http::status::kInternalServerError, "streaming not supported");
    return;
  }
  // The greeting is queued before the stream joins the channel, so it always
  // comes first.
  (*stream)->Send(connected_);
  // The stream lives as long as the session of the token it was opened
  // with, not as long as the token.
  StreamOwner owner{.user_id = holder};
  if (caller != nullptr && !caller->session_id.empty()) {
    owner.session_id = caller->session_id;
    if (const auto* ends = auth::GetSessionExpiry(r.ctx)) owner.session_ends = *ends;
  }
  hub_->Register(channel, *stream, owner);
  logger_.Info("SSE client connected", {{"channel", channel}});
  (*stream)->OnClose([logger = logger_, channel, quota = quota_, holder] {
    quota->Release(holder);
    logger.Debug("SSE client disconnected", {{"channel", channel}});
  });
}

}  // namespace korvane::realtime

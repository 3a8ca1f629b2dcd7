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

constexpr size_t kMaxNameLength = 64;

// 1 to kMaxNameLength characters, each a lower-case letter, a digit, "_" or
// "-", or also an upper-case letter when `upper` (user identifiers).
bool IsName(std::string_view name, bool upper) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                    (upper && c >= 'A' && c <= 'Z');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

SSEHandler::SSEHandler(std::shared_ptr<SSEHub> hub, logging::Logger logger)
    : hub_(std::move(hub)),
      logger_(std::move(logger)),
      connected_(std::make_shared<const std::string>(kConnected)),
      quota_(std::make_shared<StreamQuota>(hub_->options().max_streams_per_user)) {}

void SSEHandler::ServeHTTP(http::ResponseWriter& w, http::Request& r) const {
  const std::string channel = r.QueryValue("channel").value_or(std::string());
  if (channel.empty()) {
    http::WritePlainText(w, http::status::kBadRequest, "channel parameter required");
    return;
  }
  const std::string_view view = channel;
  const bool user_channel = view.starts_with(kUserPrefix) && IsName(view.substr(kUserPrefix.size()), true);
  if (!user_channel && !(view.starts_with(kNamedPrefix) && IsName(view.substr(kNamedPrefix.size()), false))) {
    http::WritePlainText(w, http::status::kBadRequest, "channel must be user:<id> or channel:<id>");
    return;
  }
  const auth::User* caller = auth::GetUser(r.ctx);
  if (user_channel && (caller == nullptr || caller->id != view.substr(kUserPrefix.size()))) {
    http::WritePlainText(w, http::status::kForbidden, "forbidden: not your channel");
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

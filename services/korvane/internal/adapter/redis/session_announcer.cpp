/*
 * Carries session notices between instances as small JSON messages. Announce applies a notice
 * locally on the caller's thread, then queues its encoded form; the announcer's own thread takes
 * messages off the queue and publishes them with the lock released. On the receiving side,
 * RunSessionSubscriber decodes each message, hands the valid ones to `apply` and reports whether
 * the subscription stands. The queue and the stop flag share one mutex, and a condition variable
 * wakes the thread when either changes.
 */
#include "services/korvane/internal/adapter/redis/session_announcer.h"

#include <nlohmann/json.hpp>

namespace korvane::adapter::redis {

using domain::SessionNotice;
using Kind = SessionNotice::Kind;

namespace {

// Other instances compare against these strings, so an instance with a changed one would have its
// notices refused as an unknown kind.
constexpr std::string_view kKindSession = "session";
constexpr std::string_view kKindUserSessions = "user_sessions";
constexpr std::string_view kKindUser = "user";

// A member that is absent reads as ""; one that is no string, or too long,
// makes the message invalid.
Result<std::string> IdMember(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::string();
  if (!it->is_string()) return Fail(errors::Newf("session notice: \"{}\" is no string", key));
  std::string id = it->get<std::string>();
  // size() counts bytes: an id of 64 passes, one of 65 is refused.
  if (id.size() > kMaxIdBytes) return Fail(errors::Newf("session notice: \"{}\" too long", key));
  return id;
}

}  // namespace

std::string EncodeNotice(const SessionNotice& notice) {
  nlohmann::json out;
  switch (notice.kind) {
    case Kind::kSessionRevoked:
      out["kind"] = kKindSession;
      break;
    case Kind::kUserSessionsRevoked:
      out["kind"] = kKindUserSessions;
      break;
    case Kind::kUserChanged:
      out["kind"] = kKindUser;
      break;
  }
  out["user"] = notice.user_id.String();
  // For kUserSessionsRevoked the member is written even when empty, which says that no session is
  // spared.
  if (notice.kind != Kind::kUserChanged) out["session"] = notice.session_id.String();
  return out.dump();
}

Result<SessionNotice> DecodeNotice(std::string_view message) {
  // With exceptions turned off, bad JSON gives a discarded value. That is no object, so the test
  // below refuses it together with arrays and numbers, before `in["kind"]` is evaluated.
  nlohmann::json in = nlohmann::json::parse(message, nullptr, false);
  if (!in.is_object() || !in.contains("kind") || !in["kind"].is_string()) {
    return Fail(errors::New("session notice: not an object with a kind"));
  }
  const std::string kind = in["kind"].get<std::string>();
  auto user = IdMember(in, "user");
  if (!user) return Fail(user.error());
  auto session = IdMember(in, "session");
  if (!session) return Fail(session.error());
  SessionNotice notice{.user_id = domain::UserID(*user), .session_id = domain::SessionID(*session)};
  if (kind == kKindSession) {
    notice.kind = Kind::kSessionRevoked;
    // Only the session is required here; the user may be empty.
    if (notice.session_id.IsZero()) return Fail(errors::New("session notice: no session"));
  } else if (kind == kKindUserSessions) {
    notice.kind = Kind::kUserSessionsRevoked;
    if (notice.user_id.IsZero()) return Fail(errors::New("session notice: no user"));
  } else if (kind == kKindUser) {
    notice.kind = Kind::kUserChanged;
    // A session sent with this kind is ignored, though IdMember has already refused one that is
    // malformed.
    notice.session_id = domain::SessionID();
    if (notice.user_id.IsZero()) return Fail(errors::New("session notice: no user"));
  } else {
    return Fail(errors::New("session notice: unknown kind"));
  }
  return notice;
}

SessionAnnouncer::SessionAnnouncer(const korvane::redis::Address& address,
                                   std::shared_ptr<port::SessionAnnouncer> local, logging::Logger logger)
    : client_(address),
      local_(std::move(local)),
      logger_(logger.WithComponent("session_announcer")),
      thread_([this] { Loop(); }) {}

SessionAnnouncer::~SessionAnnouncer() {
  {
    // Setting the flag under the lock keeps the thread from missing it between testing its
    // condition and falling asleep.
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wanted_.notify_one();
  // Waits for a Publish in progress to return, because Loop looks at stop_ only between messages.
  thread_.join();
}

void SessionAnnouncer::Announce(const SessionNotice& notice) {
  // Called before mu_ is taken, so slow local work does not hold up the queue.
  local_->Announce(notice);
  bool dropped = false;
  {
    std::lock_guard lock(mu_);
    // With 4096 waiting, the oldest leaves and the new one joins, so the length stays at 4096.
    if (pending_.size() >= kMaxPendingNotices) {
      pending_.pop_front();
      dropped = true;
    }
    pending_.push_back(EncodeNotice(notice));
  }
  wanted_.notify_one();
  if (dropped) {
    logger_.Warn("session notices piling up; the oldest was dropped",
                 {{"max_pending", kMaxPendingNotices}});
  }
}

void SessionAnnouncer::Loop() {
  bool failing = false;
  while (true) {
    std::string message;
    {
      std::unique_lock lock(mu_);
      // The condition is also tested before sleeping, so a message queued while Publish was
      // running is picked up without another notification.
      wanted_.wait(lock, [&] { return stop_ || !pending_.empty(); });
      if (stop_) return;
      message = std::move(pending_.front());
      pending_.pop_front();
    }
    // The message has already left the queue and is not put back on failure, so each is handed to
    // Publish just once.
    Result<int64_t> listeners = client_.Publish(Context::Background(), kSessionsChannel, message);
    // Only a change of outcome is logged: success, failure, failure, success gives one warning and
    // one info line. `listeners` is tested for success, not for its count, so zero receivers is no
    // failure.
    if (!listeners && !failing) {
      logger_.Warn("session notices failing; other instances keep cached sessions until they expire",
                   {{"error", listeners.error()}});
    } else if (listeners && failing) {
      logger_.Info("session notices delivered again");
    }
    failing = !listeners;
  }
}

Error RunSessionSubscriber(const Context& ctx, const korvane::redis::Address& address,
                           const std::function<void(const SessionNotice&)>& apply,
                           const std::function<void(bool)>& listening, const logging::Logger& logger,
                           korvane::redis::SubscriptionOptions options) {
  // The callbacks capture this function's parameters by reference, which holds because
  // RunSubscription blocks until the subscription is over.
  const korvane::redis::Subscription subscription{
      .pattern = false,
      .name = std::string(kSessionsChannel),
      .on_message =
          [&](std::string_view, std::string_view body) {
            Result<SessionNotice> notice = DecodeNotice(body);
            if (!notice) {
              logger.Error("invalid session notice from Redis", {{"error", notice.error()}});
              return;
            }
            apply(*notice);
          },
      .on_subscribed =
          [&](bool again) {
            if (listening) listening(true);
            logger.Info(again ? "session notices resubscribed" : "session notices subscribed",
                        {{"channel", kSessionsChannel}});
          },
      .on_lost =
          [&](const Error& err, std::chrono::milliseconds retry_in) {
            if (listening) listening(false);
            logger.Warn("session notices lost their subscription", {{"error", err}, {"retry_in", retry_in}});
          },
  };
  Error err = korvane::redis::RunSubscription(ctx, address, subscription, options);
  // Reports the end of the subscription whichever way it came, so a cache is not left believing
  // notices still arrive. It may follow a false from on_lost, so `listening` must accept a repeat.
  if (listening) listening(false);
  return err;
}

}  // namespace korvane::adapter::redis

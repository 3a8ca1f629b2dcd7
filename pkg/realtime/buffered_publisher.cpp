/*
 * Callers append encoded events to a queue under mu_, and one thread takes them out in batches,
 * writes them to Redis and counts the replies. Each round of that thread passes the same gates in
 * order: trim the queue, get a connection, wait for relays after an outage, and only then take
 * events out and publish them. Events stay queued until the last gate, so a failure before it
 * loses nothing. The connection and outage fields belong to the thread and need no lock, while the
 * queue, counters and stop state are shared through mu_.
 */
#include "pkg/realtime/buffered_publisher.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "pkg/httpresponse/json_text.h"
#include "pkg/realtime/redis_publisher.h"
#include "pkg/redis/connection.h"

namespace korvane::realtime {

BufferedPublisher::BufferedPublisher(redis::Address address, logging::Logger logger, BufferedPublisherOptions options)
    : address_(std::move(address)),
      logger_(logger.WithComponent("event_publisher")),
      options_(options),
      thread_([this] { Loop(); }) {}

// The thread uses the other members, so it must be joined before they are destroyed; destroying a
// std::thread that is still joinable would end the process.
BufferedPublisher::~BufferedPublisher() { Stop(); }

Error BufferedPublisher::SendToChannel(std::string_view channel, SSEEvent event) {
  if (event.timestamp == std::chrono::system_clock::time_point{}) event.timestamp = std::chrono::system_clock::now();
  Pending pending{.channel = std::string(kRedisChannelPrefix) + std::string(channel), .body = {},
                  .queued_at = Clock::now()};
  // Encoding happens before the lock is taken, so a large event does not hold up other senders or
  // the draining thread.
  httpresponse::json_text::AppendValue(pending.body, ToJSON(event));
  {
    std::lock_guard lock(mu_);
    // Once stopping, the event is counted as dropped and the caller still gets success.
    if (stopping_) {
      stats_.dropped++;
      return Error();
    }
    queue_.push_back(std::move(pending));
    DropOverBounds(queue_.back().queued_at);
  }
  changed_.notify_one();
  return Error();
}

// For user "42" the channel is "user:42", the form CheckChannel lets only that user follow.
Error BufferedPublisher::SendToUser(std::string_view user_id, SSEEvent event) {
  return SendToChannel("user:" + std::string(user_id), std::move(event));
}

// Needs mu_ held. The oldest event is at the front, so trimming ends at the first one within both
// bounds.
void BufferedPublisher::DropOverBounds(Clock::time_point now) {
  uint64_t dropped = 0;
  while (!queue_.empty() && (queue_.size() > options_.max_events || now - queue_.front().queued_at > options_.max_age)) {
    queue_.pop_front();
    dropped++;
  }
  if (dropped == 0) return;
  stats_.dropped += dropped;
  dropped_since_log_ += dropped;
  // Drops inside the quiet period add up for the next warning: 3 dropped at 0 s are logged at
  // once, 5 at 4 s stay silent, and 2 more at 11 s log 7.
  if (now - last_drop_log_ >= kOutageLogInterval) {
    logger_.Warn("live events dropped: Redis has not taken them in time",
                 {{"dropped", static_cast<int64_t>(dropped_since_log_)},
                  {"dropped_total", static_cast<int64_t>(stats_.dropped)},
                  {"queued", static_cast<int64_t>(queue_.size())},
                  {"max_events", static_cast<int64_t>(options_.max_events)},
                  {"max_age", options_.max_age}});
    last_drop_log_ = now;
    dropped_since_log_ = 0;
  }
}

void BufferedPublisher::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    // The flag and its deadline are set under one lock, so the thread never sees stopping_ with an
    // unset deadline.
    stopping_ = true;
    stop_deadline_ = Clock::now() + options_.flush_timeout;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

BufferedPublisherStats BufferedPublisher::Stats() const {
  std::lock_guard lock(mu_);
  BufferedPublisherStats stats = stats_;
  stats.queued = queue_.size();
  return stats;
}

void BufferedPublisher::Loop() {
  auto retry_delay = std::chrono::milliseconds(50);
  while (true) {
    std::vector<Pending> batch;
    {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      const auto now = Clock::now();
      // Stopping alone does not end the loop: it keeps publishing until the queue is empty or the
      // flush deadline has passed.
      if (stopping_ && (queue_.empty() || now >= stop_deadline_)) {
        if (!queue_.empty()) {
          stats_.dropped += queue_.size();
          logger_.Warn("live events dropped at stop: Redis did not take them in time",
                       {{"dropped", static_cast<int64_t>(queue_.size())}});
          queue_.clear();
        }
        return;
      }
      DropOverBounds(now);
      if (queue_.empty()) continue;
    }
    if (Connected() == nullptr) {
      // Nothing was written: the events stay queued, in order.
      std::unique_lock lock(mu_);
      // A stop request does not cut this wait short unless its deadline has passed, so retries
      // keep their pace during the flush. With the default cap the waits run 50, 100, 200, 400,
      // 800, then 1000 ms.
      changed_.wait_for(lock, retry_delay, [&] { return stopping_ && Clock::now() >= stop_deadline_; });
      retry_delay = std::min(retry_delay * 2, options_.max_retry_delay);
      continue;
    }
    retry_delay = std::chrono::milliseconds(50);
    if (!RelaysBack()) {
      std::unique_lock lock(mu_);
      changed_.wait_for(lock, std::chrono::milliseconds(50), [&] { return stopping_ && Clock::now() >= stop_deadline_; });
      continue;
    }
    {
      // Events leave the queue only here, after both gates: 600 waiting events go out as 256, 256
      // and 88 if no more arrive.
      std::lock_guard lock(mu_);
      const size_t n = std::min(queue_.size(), kPublishBatch);
      batch.reserve(n);
      for (size_t i = 0; i < n; ++i) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    // Replies carry no identifier and are matched by order, so a connection with replies
    // outstanding must go: a late one would be counted for the next batch.
    if (!Publish(batch)) conn_.reset();
  }
}

// The returned pointer is borrowed from conn_ and is valid only until the next conn_.reset().
redis::Connection* BufferedPublisher::Connected() {
  if (conn_) {
    // An idle connection has nothing to read: data or a hang-up means the
    // server closed it (stop, restart).
    pollfd fd{.fd = conn_->fd(), .events = POLLIN, .revents = 0};
    if (!conn_->failed() && fd.fd >= 0 && poll(&fd, 1, 0) == 0) return conn_.get();
    conn_.reset();
  }
  Result<std::unique_ptr<redis::Connection>> opened = redis::Connection::Open(address_, options_.connect_timeout);
  if (!opened) {
    NoteOutage(opened.error().message());
    return nullptr;
  }
  conn_ = std::move(*opened);
  NoteRecovery();
  return conn_.get();
}

bool BufferedPublisher::Publish(std::vector<Pending>& batch) {
  // Write: the commands before a failed write went out whole; the failed one
  // perhaps in part; the ones after it never.
  size_t written = 0;
  bool write_failed = false;
  for (; written < batch.size(); ++written) {
    if (Error err = conn_->Send({"PUBLISH", batch[written].channel, batch[written].body})) {
      NoteOutage(err.message());
      write_failed = true;
      ++written;  // perhaps sent: never again
      break;
    }
  }
  if (write_failed && written < batch.size()) {
    std::lock_guard lock(mu_);
    // Pushing from the back keeps the order: if the write of event 2 in a batch of 5 fails,
    // written is 3, and event 4 then event 3 go to the front, leaving 3, 4 ahead of newer events.
    for (size_t i = batch.size(); i > written; --i) queue_.push_front(std::move(batch[i - 1]));
  }
  // Read one reply per command written, as long as they keep coming within
  // the reply timeout (and, once stopping, within the flush deadline).
  size_t confirmed = 0;
  // After a failed write no replies are read, so every command up to and including the failed one
  // counts as unconfirmed.
  bool alive = !write_failed;
  auto reply_deadline = Clock::now() + options_.reply_timeout;
  while (alive && confirmed < written) {
    // Replies already received are used up before polling, since one socket read can bring
    // several.
    Result<std::optional<redis::Reply>> reply = conn_->BufferedReply();
    if (!reply) {
      // A server error answers the command: it was seen, and is not retried.
      alive = !conn_->failed();
      if (alive) confirmed++;
      continue;
    }
    if (*reply) {
      confirmed++;
      // The timeout restarts with each reply, so it limits the silence between replies and not the
      // time for the whole batch.
      reply_deadline = Clock::now() + options_.reply_timeout;
      continue;
    }
    pollfd fd{.fd = conn_->fd(), .events = POLLIN, .revents = 0};
    // The short poll lets the loop notice a passed flush deadline within about 100 ms. An
    // interrupted poll falls through to the same deadline check.
    const int ready = poll(&fd, 1, 100);
    if (ready < 0 && errno != EINTR) {
      alive = false;
      break;
    }
    if (ready > 0) {
      if (Error err = conn_->ReadSocket()) {
        NoteOutage(err.message());
        alive = false;
      }
      continue;
    }
    const auto now = Clock::now();
    bool past_flush = false;
    {
      std::lock_guard lock(mu_);
      past_flush = stopping_ && now >= stop_deadline_;
    }
    if (now >= reply_deadline || past_flush) {
      NoteOutage("no reply within " + std::to_string(options_.reply_timeout.count()) + " ms");
      alive = false;
    }
  }
  std::lock_guard lock(mu_);
  stats_.published += confirmed;
  if (confirmed < written) {
    const uint64_t unconfirmed = written - confirmed;
    stats_.unconfirmed += unconfirmed;
    logger_.Warn("live events perhaps not delivered: Redis took them but did not confirm; not sent again",
                 {{"events", static_cast<int64_t>(unconfirmed)},
                  {"unconfirmed_total", static_cast<int64_t>(stats_.unconfirmed)}});
  }
  return alive;
}

// Takes mu_ itself, so it must be called without it: std::mutex cannot be locked twice by one
// thread. Failures are counted even when the log line is held back.
void BufferedPublisher::NoteOutage(const std::string& cause) {
  outage_failures_++;
  const auto now = Clock::now();
  if (in_outage_ && now - last_outage_log_ < kOutageLogInterval) return;
  size_t queued = 0;
  {
    std::lock_guard lock(mu_);
    queued = queue_.size();
  }
  logger_.Warn(in_outage_ ? "Redis still unreachable; live events wait" : "Redis unreachable; live events wait",
               {{"error", cause},
                {"failures", static_cast<int64_t>(outage_failures_)},
                {"queued", static_cast<int64_t>(queued)}});
  in_outage_ = true;
  last_outage_log_ = now;
}

// Asked again about every 50 ms by Loop until a pattern subscription exists or the deadline from
// NoteRecovery passes. A failed query drops the connection but keeps that deadline for the next
// one.
bool BufferedPublisher::RelaysBack() {
  if (!await_relays_until_) return true;
  Result<redis::Reply> patterns = conn_->Command({"PUBSUB", "NUMPAT"});
  if (!patterns) {
    conn_.reset();
    return false;
  }
  if (patterns->integer > 0 || Clock::now() >= *await_relays_until_) {
    await_relays_until_.reset();
    return true;
  }
  return false;
}

void BufferedPublisher::NoteRecovery() {
  // The first connection of a process with no failure before it is no recovery: no count, no log
  // and no wait for relays.
  if (!in_outage_) return;
  if (options_.reconnects) options_.reconnects->Inc();
  await_relays_until_ = Clock::now() + options_.relay_wait;
  size_t queued = 0;
  {
    std::lock_guard lock(mu_);
    queued = queue_.size();
  }
  logger_.Info("Redis reachable again; sending the events that waited", {{"queued", static_cast<int64_t>(queued)}});
  in_outage_ = false;
  outage_failures_ = 0;
}

}  // namespace korvane::realtime

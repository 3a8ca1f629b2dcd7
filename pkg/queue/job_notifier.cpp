/*
 * Runs a Redis subscription on its own thread and turns each message, and each successful
 * subscription, into a call of on_job_. Stop cancels the context the subscription runs under, then
 * joins the thread. That cancellation is final, so a stopped notifier does not start again.
 */
#include "pkg/queue/job_notifier.h"

#include <string>

namespace korvane::queue {

JobNotifier::JobNotifier(redis::Address address, std::function<void()> on_job, logging::Logger logger,
                         redis::SubscriptionOptions options)
    : address_(std::move(address)),
      on_job_(std::move(on_job)),
      logger_(logger.WithComponent("job_notifier")),
      options_(options) {
  std::tie(ctx_, cancel_) = WithCancel(Context::Background());
}

JobNotifier::~JobNotifier() { Stop(); }

void JobNotifier::Start() {
  if (!thread_.joinable() && !ctx_.Done()) thread_ = std::thread([this] { Loop(); });
}

void JobNotifier::Stop() {
  cancel_();
  // on_job_ runs on this thread and so must not call Stop, or the thread would join itself.
  if (thread_.joinable()) thread_.join();
}

void JobNotifier::Loop() {
  bool warned = false;
  const redis::Subscription subscription{
      .pattern = false,
      .name = std::string(kJobsChannel),
      .on_message = [&](std::string_view, std::string_view) { on_job_(); },
      .on_subscribed =
          [&](bool again) {
            if (again) logger_.Info("listening for new jobs again");
            warned = false;
            on_job_();
          },
      .on_lost =
          [&](const Error& err, std::chrono::milliseconds) {
            // Only the first loss of an outage is logged; on_subscribed clears the flag for the
            // next one.
            if (!warned) logger_.Warn("job announcements lost; polling until Redis answers", {{"error", err}});
            warned = true;
          },
  };
  // Ends only by Stop: its error is the cancellation.
  (void)redis::RunSubscription(ctx_, address_, subscription, options_);
}

}  // namespace korvane::queue

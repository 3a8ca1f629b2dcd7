// CountingPublisher: counts the events this process publishes, whatever
// publisher carries them (the hub of standalone mode, Redis in database
// mode), then hands each one on. An event the publisher refused is not
// counted.
#pragma once

#include <memory>
#include <string_view>

#include "pkg/metrics/event_metrics.h"
#include "pkg/realtime/publisher.h"

namespace korvane::realtime {

class CountingPublisher final : public EventPublisher {
 public:
  CountingPublisher(std::shared_ptr<EventPublisher> inner, std::shared_ptr<metrics::EventMetrics> metrics)
      : inner_(std::move(inner)), metrics_(std::move(metrics)) {}

  Error SendToChannel(std::string_view channel, SSEEvent event) override {
    Error err = inner_->SendToChannel(channel, std::move(event));
    if (!err) metrics_->published.Inc();
    return err;
  }
  Error SendToUser(std::string_view user_id, SSEEvent event) override {
    Error err = inner_->SendToUser(user_id, std::move(event));
    if (!err) metrics_->published.Inc();
    return err;
  }

 private:
  std::shared_ptr<EventPublisher> inner_;
  std::shared_ptr<metrics::EventMetrics> metrics_;
};

}  // namespace korvane::realtime

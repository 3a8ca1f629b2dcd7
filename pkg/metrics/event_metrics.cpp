/*
 * Writes the live-event counters, and the stream gauge where one is provided, into a scrape's
 * families. Each value is read as its family is added, so events arriving meanwhile may show in
 * later series but not in earlier ones.
 */
#include "pkg/metrics/event_metrics.h"

namespace korvane::metrics {

void EventMetrics::Collect(Families& out) const {
  using prometheus::MetricType;
  Families::AddValue(out.Add("korvane_events_published_total", "Live events this process published.",
                             MetricType::Counter),
                     {}, static_cast<double>(published.Value()));
  Families::AddValue(out.Add("korvane_events_relayed_total", "Live events relayed from Redis to this instance's hub.",
                             MetricType::Counter),
                     {}, static_cast<double>(relayed.Value()));
  Families::AddValue(out.Add("korvane_events_dropped_total",
                             "Live events not delivered because a stream's client fell too far behind (the "
                             "stream was closed).",
                             MetricType::Counter),
                     {}, static_cast<double>(dropped.Value()));
  // Calling an empty std::function would throw, so a process that sets none leaves the series out.
  if (open_streams) {
    Families::AddValue(out.Add("korvane_event_streams_open", "Event streams open on this instance now.",
                               MetricType::Gauge),
                       {}, static_cast<double>(open_streams()));
  }
}

}  // namespace korvane::metrics

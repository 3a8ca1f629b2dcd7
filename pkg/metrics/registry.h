// Registry: what a process offers to a scraper, written in the Prometheus
// text exposition format.
//
// The registry holds collectors, not values: each collector appends its
// families (name, help, type and samples) when a scrape asks, reading the
// atomics of its own records or asking a component for a level (streams open
// now, connections idle now). So the hot paths never see the registry, and
// values that cost something to read are read only when scraped.
//
// Names start with "korvane_", counters end in "_total", durations are in
// seconds. Label values must come from bounded sets (route patterns, job
// types, provider names), never from what a client writes.
//
// Thread-safe: collectors may be added at any time and scrapes may overlap;
// a collector must be safe to call from any thread.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <prometheus/metric_family.h>

#include "pkg/metrics/histogram.h"

namespace korvane::metrics {

using Family = prometheus::MetricFamily;
using Label = prometheus::ClientMetric::Label;
using Labels = std::vector<Label>;

// The families of one scrape, as collectors append them.
class Families {
 public:
  // A new family, whose reference stays valid while more are added; a name
  // already present in this scrape is a programming error and aborts.
  Family& Add(std::string_view name, std::string_view help, prometheus::MetricType type);
  // A counter or gauge sample (by the family's type).
  static void AddValue(Family& family, Labels labels, double value);
  static void AddHistogram(Family& family, Labels labels, const Histogram& histogram);

  std::deque<Family>& list() { return list_; }

 private:
  std::deque<Family> list_;
};

class Registry {
 public:
  using Collector = std::function<void(Families&)>;

  void Add(Collector collector);
  // Runs every collector and writes the families that have samples, in the
  // order the collectors were added.
  std::string Text() const;

 private:
  mutable std::mutex mu_;
  std::vector<Collector> collectors_;
};

// The content type of Text's output.
inline constexpr std::string_view kTextContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace korvane::metrics

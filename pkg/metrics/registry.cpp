/*
 * Builds one text page per scrape. Text copies the collector list, lets each collector fill a
 * Families object that belongs to that call alone, and serializes the families that got samples. A
 * family comes from Families::Add, and its reference is then passed to AddValue or AddHistogram
 * for each sample.
 */
#include "pkg/metrics/registry.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <utility>

#include <prometheus/text_serializer.h>

namespace korvane::metrics {

Family& Families::Add(std::string_view name, std::string_view help, prometheus::MetricType type) {
  for (const Family& existing : list_) {
    if (existing.name == name) {
      std::fprintf(stderr, "metrics: family %.*s collected twice\n", static_cast<int>(name.size()), name.data());
      std::abort();
    }
  }
  // The deque grows at its end without moving its elements, which keeps references from earlier
  // calls valid.
  Family& family = list_.emplace_back();
  family.name = std::string(name);
  family.help = std::string(help);
  family.type = type;
  return family;
}

void Families::AddValue(Family& family, Labels labels, double value) {
  prometheus::ClientMetric& sample = family.metric.emplace_back();
  sample.label = std::move(labels);
  // Only Counter is told apart here; a family of any other type gets its value in the gauge field.
  if (family.type == prometheus::MetricType::Counter) {
    sample.counter.value = value;
  } else {
    sample.gauge.value = value;
  }
}

void Families::AddHistogram(Family& family, Labels labels, const Histogram& histogram) {
  const Histogram::Snapshot snapshot = histogram.Read();
  prometheus::ClientMetric& sample = family.metric.emplace_back();
  sample.label = std::move(labels);
  sample.histogram.sample_count = snapshot.count;
  sample.histogram.sample_sum = snapshot.sum_seconds;
  const std::span<const double> bounds = histogram.bounds();
  sample.histogram.bucket.reserve(bounds.size() + 1);
  for (size_t i = 0; i < bounds.size(); ++i) {
    sample.histogram.bucket.push_back({.cumulative_count = snapshot.cumulative[i], .upper_bound = bounds[i]});
  }
  // The closing bucket repeats the total: cumulative counts 3 and 5 with a count of 6 are written
  // as 3, 5, 6.
  sample.histogram.bucket.push_back(
      {.cumulative_count = snapshot.count, .upper_bound = std::numeric_limits<double>::infinity()});
}

void Registry::Add(Collector collector) {
  std::lock_guard lock(mu_);
  collectors_.push_back(std::move(collector));
}

std::string Registry::Text() const {
  std::vector<Collector> collectors;
  {
    // The lock covers the copy only, so a slow collector does not hold up Add.
    std::lock_guard lock(mu_);
    collectors = collectors_;
  }
  Families families;
  for (const Collector& collect : collectors) collect(families);
  std::vector<Family> written;
  written.reserve(families.list().size());
  for (Family& family : families.list()) {
    if (!family.metric.empty()) written.push_back(std::move(family));
  }
  std::ostringstream out;
  prometheus::TextSerializer().Serialize(out, written);
  return std::move(out).str();
}

}  // namespace korvane::metrics

/*
 * Keeps one set of counters and a duration histogram per job type, and on a scrape adds queue
 * figures fetched through a callback. The counting methods reach their slot through Find; Collect,
 * being const, uses Bounded to apply the same match to the queue's rows. The constructor fills
 * types_ and nothing resizes it later, which is why lookups need no lock. The depth callback has
 * no such protection, so it must be set before a scrape can run.
 */
#include "pkg/metrics/job_metrics.h"

#include <map>
#include <utility>

namespace korvane::metrics {
namespace {
constexpr std::string_view kOther = "other";
}  // namespace

// A listed "other" is skipped because the fallback is appended at the end; keeping both would
// write the same label twice.
JobMetrics::JobMetrics(const std::vector<std::string>& types) {
  for (const std::string& type : types) {
    if (type != kOther) types_.push_back(std::make_unique<Type>(type));
  }
  types_.push_back(std::make_unique<Type>(std::string(kOther)));
}

// Scans the known types and leaves out the last, which is the result when nothing matches. The
// constructor adds at least that one, so back() is valid even for an empty type list.
JobMetrics::Type& JobMetrics::Find(std::string_view type) {
  for (size_t i = 0; i + 1 < types_.size(); ++i) {
    if (types_[i]->name == type) return *types_[i];
  }
  return *types_.back();
}

// The view refers to a name owned by types_ or to a constant, so it does not depend on the
// argument's lifetime.
std::string_view JobMetrics::Bounded(std::string_view type) const {
  for (size_t i = 0; i + 1 < types_.size(); ++i) {
    if (types_[i]->name == type) return types_[i]->name;
  }
  return kOther;
}

void JobMetrics::Completed(std::string_view type, std::chrono::nanoseconds took) {
  Type& t = Find(type);
  t.completed.Inc();
  t.duration.Observe(took);
}

void JobMetrics::Failed(std::string_view type, std::chrono::nanoseconds took) {
  Type& t = Find(type);
  t.failed.Inc();
  t.duration.Observe(took);
}

void JobMetrics::Collect(Families& out) const {
  struct Step {
    const char* name;
    const char* help;
    // A pointer to member lets one loop write a family per counter; a new counter needs only a new
    // row in kSteps.
    Counter Type::*counter;
  };
  static constexpr Step kSteps[] = {
      {"korvane_jobs_enqueued_total", "Jobs this process enqueued, by type.", &Type::enqueued},
      {"korvane_jobs_claimed_total", "Jobs this process claimed (began to run), by type.", &Type::claimed},
      {"korvane_jobs_completed_total", "Job runs this process completed, by type.", &Type::completed},
      {"korvane_jobs_failed_total", "Job runs that failed in this process (retried or not), by type.", &Type::failed},
      {"korvane_jobs_released_total", "Jobs this process handed back unfinished when it stopped, by type.",
       &Type::released},
      {"korvane_jobs_requeued_stale_total",
       "Running jobs of silent workers this process put back to pending, by type.", &Type::requeued_stale},
  };
  for (const Step& step : kSteps) {
    Family& family = out.Add(step.name, step.help, prometheus::MetricType::Counter);
    for (const auto& type : types_) {
      Families::AddValue(family, {{"type", type->name}}, static_cast<double>((type.get()->*step.counter).Value()));
    }
  }
  Family& duration = out.Add("korvane_job_duration_seconds", "How long job runs took in this process, by type.",
                             prometheus::MetricType::Histogram);
  for (const auto& type : types_) Families::AddHistogram(duration, {{"type", type->name}}, type->duration);

  // The depth is read last, so giving up here loses only the queue families; the counters and
  // durations are already in the output.
  if (!depth_) return;
  const std::optional<std::vector<QueueDepthRow>> rows = depth_();
  if (!rows) return;
  // Types outside the known set are summed under "other"; a status the
  // queue does not report reads 0, so a series never vanishes when it drains.
  std::map<std::pair<std::string, std::string>, int64_t> depth;
  std::map<std::string, double> oldest_pending;
  for (const auto& type : types_) {
    // Seeds a zero for each known type and status: two listed types plus "other" give 3 x 2 = 6
    // series before a row is read.
    for (const char* status : {"pending", "running"}) depth[{type->name, status}] = 0;
    oldest_pending[type->name] = 0;
  }
  for (const QueueDepthRow& row : *rows) {
    if (row.status != "pending" && row.status != "running") continue;
    const std::string type(Bounded(row.type));
    // Added, not assigned, since several unknown types share one key: pending rows of 2 and 3 give
    // "other" a depth of 5.
    depth[{type, row.status}] += row.count;
    // Ages are not summed like the counts; the largest wins, so 12.5 and 99 seconds give 99.
    if (row.status == "pending" && row.oldest_seconds > oldest_pending[type]) oldest_pending[type] = row.oldest_seconds;
  }
  Family& family = out.Add("korvane_queue_depth", "Jobs in the queue now, by type and status (pending, running).",
                           prometheus::MetricType::Gauge);
  for (const auto& [key, count] : depth) {
    Families::AddValue(family, {{"status", key.second}, {"type", key.first}}, static_cast<double>(count));
  }
  Family& age = out.Add("korvane_queue_oldest_pending_seconds",
                        "Age of the oldest pending job, by type (0 when none is pending).",
                        prometheus::MetricType::Gauge);
  for (const auto& [type, seconds] : oldest_pending) Families::AddValue(age, {{"type", type}}, seconds);
}

}  // namespace korvane::metrics

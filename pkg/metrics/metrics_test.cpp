/*
 * Drives the metric classes directly and checks most results in the rendered Prometheus text, so
 * label order, names and values are tested together. TextOf renders a single collector; the
 * registry test combines two. The histogram and counter tests read values back without rendering.
 * Expected strings hold complete label sets, so adding or reordering a label breaks them.
 */
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/metrics/counter.h"
#include "pkg/metrics/event_metrics.h"
#include "pkg/metrics/histogram.h"
#include "pkg/metrics/http_metrics.h"
#include "pkg/metrics/job_metrics.h"
#include "pkg/metrics/process_metrics.h"
#include "pkg/metrics/provider_metrics.h"
#include "pkg/metrics/registry.h"

namespace korvane::metrics {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using ::testing::HasSubstr;
using ::testing::Not;

// Uses a new registry per call, so a second rendering in the same test does not carry the first
// one's collector.
std::string TextOf(const std::function<void(Families&)>& collect) {
  Registry registry;
  registry.Add(collect);
  return registry.Text();
}

TEST(CounterTest, ConcurrentAddsAreAllCounted) {
  Counter counter;
  Histogram histogram(kLatencyBounds);
  constexpr int kThreads = 4;
  constexpr int kEach = 50'000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing it while the
    // threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        counter.Inc();
        // Thread 0 observes 0 to 2 ms and thread 3 observes 60 to 62 ms, so the threads work on
        // different ranges of values as well as on the same total.
        histogram.Observe(milliseconds(t * 20 + i % 3));
      }
    });
  }
  // Reading only after the joins makes the exact total, 4 x 50,000 = 200,000, a fair expectation.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter.Value(), uint64_t{kThreads} * kEach);
  Histogram::Snapshot snapshot = histogram.Read();
  EXPECT_EQ(snapshot.count, uint64_t{kThreads} * kEach);
  // The last cumulative entry is the +Inf bucket, which takes in each observation and so has to
  // equal the count.
  EXPECT_EQ(snapshot.cumulative.back(), snapshot.count);
}

// Prometheus bounds are inclusive ("le" is less than or equal), and the cases probe both sides of
// each one.
TEST(HistogramTest, ValueOnABoundBelongsToThatBucket) {
  static constexpr double kBounds[] = {0.01, 0.1, 1};
  struct Case {
    nanoseconds observed;
    std::vector<uint64_t> cumulative;  // le 0.01, 0.1, 1, +Inf
  };
  // 10 ms is exactly 0.01 s and counts from the first bucket on; one nanosecond more leaves that
  // bucket at 0 and starts at 0.1. A negative duration is expected in the first bucket, like zero.
  const Case cases[] = {
      {nanoseconds(-5), {1, 1, 1, 1}},
      {nanoseconds(0), {1, 1, 1, 1}},
      {milliseconds(10), {1, 1, 1, 1}},
      {milliseconds(10) + nanoseconds(1), {0, 1, 1, 1}},
      {milliseconds(100), {0, 1, 1, 1}},
      {std::chrono::seconds(1), {0, 0, 1, 1}},
      {std::chrono::seconds(1) + nanoseconds(1), {0, 0, 0, 1}},
      {std::chrono::hours(1), {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    // A fresh histogram per case, so the buckets show this one observation and the count must be
    // 1.
    Histogram histogram(kBounds);
    histogram.Observe(c.observed);
    Histogram::Snapshot snapshot = histogram.Read();
    EXPECT_EQ(snapshot.cumulative, c.cumulative) << c.observed.count() << " ns";
    EXPECT_EQ(snapshot.count, 1u);
  }
  Histogram sum(kBounds);
  sum.Observe(milliseconds(1500));
  sum.Observe(milliseconds(250));
  // 1.5 s and 0.25 s add up to 1.75 s. A sum kept in whole seconds would lose the fractions.
  EXPECT_DOUBLE_EQ(sum.Read().sum_seconds, 1.75);
}

TEST(HttpMetricsTest, LabelsComeFromBoundedSets) {
  HttpMetrics http;
  http.AddRoutes({"/api/korvane/media/{id}", "/health"});
  http.Observe("/api/korvane/media/{id}", "GET", 200, milliseconds(3));
  // An unknown method on a known route: only the method label falls back, and the route keeps its
  // pattern.
  http.Observe("/api/korvane/media/{id}", "BREW", 404, milliseconds(3));
  http.Observe("/health", "GET", 0, milliseconds(1));  // nothing written yet: 200
  // The path was never added, so the request moves to "unmatched" while its 503 still counts as
  // 5xx.
  http.Observe("/not/registered", "GET", 503, milliseconds(1));
  // An empty route takes the same fallback, and 999 lies outside 100-599, so it becomes 5xx.
  http.Observe("", "DELETE", 999, milliseconds(1));
  const std::string text = TextOf([&](Families& f) { http.Collect(f); });

  EXPECT_THAT(text, HasSubstr(R"(korvane_http_requests_total{method="GET",route="/api/korvane/media/{id}",status="2xx"} 1)"));
  EXPECT_THAT(text, HasSubstr(R"(korvane_http_requests_total{method="other",route="/api/korvane/media/{id}",status="4xx"} 1)"));
  EXPECT_THAT(text, HasSubstr(R"(korvane_http_requests_total{method="GET",route="/health",status="2xx"} 1)"));
  EXPECT_THAT(text, HasSubstr(R"(korvane_http_requests_total{method="GET",route="unmatched",status="5xx"} 1)"));
  EXPECT_THAT(text, HasSubstr(R"(korvane_http_requests_total{method="DELETE",route="unmatched",status="5xx"} 1)"));
  EXPECT_THAT(text, Not(HasSubstr("/not/registered")));
  // The single 1 ms request is below the 5 ms bound.
  EXPECT_THAT(text, HasSubstr(R"(korvane_http_request_duration_seconds_bucket{route="/health",le="0.005"} 1)"));
  // The GET and the BREW request share one histogram because latency is split by route alone,
  // hence 2.
  EXPECT_THAT(text, HasSubstr(R"(korvane_http_request_duration_seconds_count{route="/api/korvane/media/{id}"} 2)"));
  // Series nobody asked for stay out of the page.
  EXPECT_THAT(text, Not(HasSubstr(R"(method="POST")")));
}

TEST(JobMetricsTest, UnknownTypesCountAsOtherAndDepthKeepsDrainedSeries) {
  JobMetrics jobs({"image_generation", "video_generation"});
  jobs.Enqueued("image_generation");
  jobs.Enqueued("something_new");
  jobs.Claimed("image_generation");
  jobs.Completed("image_generation", std::chrono::seconds(2));
  jobs.Failed("video_generation", std::chrono::seconds(40));
  jobs.RequeuedStale("video_generation");
  // The rows cover a known type, an unknown type to be folded into "other", and a status that
  // Collect has to drop.
  jobs.SetDepthSource([]() -> std::optional<std::vector<QueueDepthRow>> {
    return std::vector<QueueDepthRow>{{"image_generation", "pending", 3, 12.5},
                                      {"made_up", "pending", 2, 99},
                                      {"made_up", "completed", 50, 0}};
  });
  const std::string text = TextOf([&](Families& f) { jobs.Collect(f); });

  EXPECT_THAT(text, HasSubstr(R"(korvane_jobs_enqueued_total{type="image_generation"} 1)"));
  EXPECT_THAT(text, HasSubstr(R"(korvane_jobs_enqueued_total{type="other"} 1)"));
  EXPECT_THAT(text, HasSubstr(R"(korvane_jobs_completed_total{type="image_generation"} 1)"));
  EXPECT_THAT(text, HasSubstr(R"(korvane_jobs_failed_total{type="video_generation"} 1)"));
  EXPECT_THAT(text, HasSubstr(R"(korvane_jobs_requeued_stale_total{type="video_generation"} 1)"));
  // The 40 s run lies between the bounds 30 and 60, so the cumulative count is 1 here and still 0
  // at 30.
  EXPECT_THAT(text, HasSubstr(R"(korvane_job_duration_seconds_bucket{type="video_generation",le="60"} 1)"));
  EXPECT_THAT(text, HasSubstr(R"(korvane_job_duration_seconds_bucket{type="video_generation",le="30"} 0)"));
  EXPECT_THAT(text, HasSubstr(R"(korvane_queue_depth{status="pending",type="image_generation"} 3)"));
  EXPECT_THAT(text, HasSubstr(R"(korvane_queue_depth{status="pending",type="other"} 2)"));
  // No row mentions this type; the zero comes from the series Collect seeds beforehand.
  EXPECT_THAT(text, HasSubstr(R"(korvane_queue_depth{status="running",type="video_generation"} 0)"));
  EXPECT_THAT(text, HasSubstr(R"(korvane_queue_oldest_pending_seconds{type="other"} 99)"));
  EXPECT_THAT(text, HasSubstr(R"(korvane_queue_oldest_pending_seconds{type="image_generation"} 12.5)"));
  EXPECT_THAT(text, Not(HasSubstr("made_up")));
  // The closing quote matters: it matches a label value, while the metric name
  // korvane_jobs_completed_total is allowed to appear.
  EXPECT_THAT(text, Not(HasSubstr("completed\"")));

  // A depth that cannot be read is left out, not reported as an empty queue.
  jobs.SetDepthSource([] { return std::nullopt; });
  const std::string unread = TextOf([&](Families& f) { jobs.Collect(f); });
  EXPECT_THAT(unread, Not(HasSubstr("korvane_queue_depth")));
  // The counters must survive an unreadable queue.
  EXPECT_THAT(unread, HasSubstr("korvane_jobs_enqueued_total"));
}

TEST(ProviderMetricsTest, CallsCooldownsAndTheCooldownQuestion) {
  ProviderMetrics providers({"laozhang", "gemini"});
  providers.Call("gemini", "image", CallOutcome::kOk, milliseconds(800));
  providers.Call("gemini", "image", CallOutcome::kRateLimited, milliseconds(20));
  // Neither name is known, so provider and operation both become "other".
  providers.Call("someone_else", "transcribe", CallOutcome::kError, milliseconds(20));
  providers.CooldownStarted("gemini");
  providers.WatchCooldown([](std::string_view name) { return name == "gemini"; });
  // This second watcher denies a cooldown that the first one reports. The gauge must still read 1,
  // since one positive answer is enough.
  providers.WatchCooldown([](std::string_view) { return false; });
  const std::string text = TextOf([&](Families& f) { providers.Collect(f); });

  EXPECT_THAT(text, HasSubstr(R"(korvane_provider_calls_total{operation="image",outcome="ok",provider="gemini"} 1)"));
  EXPECT_THAT(text,
              HasSubstr(R"(korvane_provider_calls_total{operation="image",outcome="rate_limited",provider="gemini"} 1)"));
  EXPECT_THAT(text, HasSubstr(R"(korvane_provider_calls_total{operation="other",outcome="error",provider="other"} 1)"));
  // The successful and the rate-limited call land in the same histogram, because outcome is not
  // among its labels.
  EXPECT_THAT(text, HasSubstr(R"(korvane_provider_call_duration_seconds_count{operation="image",provider="gemini"} 2)"));
  EXPECT_THAT(text, HasSubstr(R"(korvane_provider_cooldowns_total{provider="gemini"} 1)"));
  EXPECT_THAT(text, HasSubstr(R"(korvane_provider_in_cooldown{provider="gemini"} 1)"));
  EXPECT_THAT(text, HasSubstr(R"(korvane_provider_in_cooldown{provider="laozhang"} 0)"));
  EXPECT_THAT(text, Not(HasSubstr("someone_else")));
  EXPECT_THAT(text, Not(HasSubstr("transcribe")));
}

TEST(RegistryTest, WritesEveryCollectorsFamiliesWithTypes) {
  Registry registry;
  auto events = std::make_shared<EventMetrics>();
  events->published.Inc(3);
  // A callback rather than a stored number, so the gauge is asked for its value when the page is
  // rendered.
  events->open_streams = [] { return size_t{7}; };
  registry.Add([events](Families& f) { events->Collect(f); });
  registry.Add(CollectProcess);
  const std::string text = registry.Text();
  // Matching across the line break checks that the sample directly follows its TYPE line.
  EXPECT_THAT(text, HasSubstr("# TYPE korvane_events_published_total counter\nkorvane_events_published_total 3\n"));
  EXPECT_THAT(text, HasSubstr("# TYPE korvane_event_streams_open gauge\nkorvane_event_streams_open 7\n"));
  EXPECT_THAT(text, HasSubstr("# TYPE process_resident_memory_bytes gauge"));
  EXPECT_THAT(text, HasSubstr("# TYPE process_open_fds gauge"));
  // These figures come from /proc, so the test needs a system that provides it.
  ASSERT_TRUE(ResidentBytes().has_value());
  EXPECT_GT(*ResidentBytes(), 0u);
  ASSERT_TRUE(OpenFileDescriptors().has_value());
  // Expects at least standard input, output and error to be open.
  EXPECT_GE(*OpenFileDescriptors(), 3u);
}

}  // namespace
}  // namespace korvane::metrics

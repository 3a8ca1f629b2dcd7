/*
 * Runs the listener on a loopback port and checks its answers through a real HTTP client, then
 * checks that binding an occupied port fails. Port 0 lets the system choose, so the tests do not
 * depend on a fixed port being free.
 */
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/http/testing/client.h"
#include "pkg/metrics/listener.h"
#include "pkg/metrics/registry.h"

namespace korvane::metrics {
namespace {

using ::testing::HasSubstr;

TEST(MetricsListenerTest, ServesTheRegistryAtMetricsOnly) {
  auto registry = std::make_shared<Registry>();
  // Shared with the collector below, which raises it on each run, so the page itself shows how
  // many scrapes have happened.
  auto scrapes = std::make_shared<int>(0);
  registry->Add([scrapes](Families& f) {
    Families::AddValue(f.Add("korvane_test_scrapes_total", "Scrapes.", prometheus::MetricType::Counter), {},
                       ++*scrapes);
  });
  MetricsListener listener("127.0.0.1", 0, registry, logging::Default());
  // An Error tests true when it holds a failure, so false here means the listener is up.
  ASSERT_FALSE(listener.Start());
  http::testing::Client client(listener.Port());

  auto page = client.Get("/metrics");
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->headers.Get("Content-Type"), kTextContentType);
  EXPECT_THAT(page->body, HasSubstr("korvane_test_scrapes_total 1\n"));
  // Values are read per scrape, not cached.
  auto again = client.Get("/metrics");
  ASSERT_TRUE(again);
  EXPECT_THAT(again->body, HasSubstr("korvane_test_scrapes_total 2\n"));

  auto other = client.Get("/health");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);
  auto post = client.Post("/metrics", "");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
}

TEST(MetricsListenerTest, ATakenPortIsAnError) {
  auto registry = std::make_shared<Registry>();
  MetricsListener first("127.0.0.1", 0, registry, logging::Default());
  ASSERT_FALSE(first.Start());
  // The first listener is still serving, so its port is certain to be in use.
  MetricsListener second("127.0.0.1", first.Port(), registry, logging::Default());
  EXPECT_TRUE(second.Start());
}

}  // namespace
}  // namespace korvane::metrics

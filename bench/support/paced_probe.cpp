/*
 * Sends the same GET on a fixed schedule, waiting for each answer, so at most one request is under
 * way. Latencies of 200 answers are sorted at the end, as Percentile expects; anything else counts
 * as a failure.
 */
#include "bench/support/paced_probe.h"

#include <string>
#include <thread>
#include <utility>

#include "pkg/http/testing/client.h"
#include "pkg/task/thread_priority.h"

namespace korvane::bench {

ProbeResult PacedGet(int port, std::string_view path, std::chrono::steady_clock::duration interval,
                     std::chrono::steady_clock::duration duration, const std::atomic<bool>* stop) {
  using Clock = std::chrono::steady_clock;
  task::PreferShortSlices();
  const std::string request = "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ProbeResult result;
  auto connection = http::testing::Connection::Dial(port);
  const Clock::time_point end = Clock::now() + duration;
  // The schedule doesn't shift after a slow answer: at a 10 ms interval, a 25 ms answer makes the
  // next two requests start late, without sleeping. Latency runs from the actual start, so that
  // lateness isn't included.
  for (Clock::time_point next = Clock::now(); next < end && !(stop && stop->load()); next += interval) {
    std::this_thread::sleep_until(next);
    const Clock::time_point start = Clock::now();
    bool ok = false;
    if (connection && !connection->Send(request)) {
      auto response = connection->ReadResponse();
      ok = response && response->status == 200;
    }
    if (!ok) {
      ++result.failures;
      connection = http::testing::Connection::Dial(port);
      continue;
    }
    result.latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(result.latencies_ms.begin(), result.latencies_ms.end());
  return result;
}

}  // namespace korvane::bench

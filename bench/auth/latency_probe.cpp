// Measures the latency of one endpoint under light, paced traffic: one
// kept-alive connection sends a GET every 1/rate seconds for a while and
// prints "p50_ms p99_ms max_ms requests failures".
//
// The probe shares the machine's cores with the server under test, which a
// real client would not; it asks the scheduler for short time slices so that
// its own wake-ups do not wait behind the server's busy threads and only the
// server's latency is measured.
//
//   latency_probe PORT PATH RATE SECONDS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "pkg/http/testing/client.h"
#include "pkg/http/thread_priority.h"

namespace {

using Clock = std::chrono::steady_clock;

double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  size_t index = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: latency_probe PORT PATH RATE SECONDS\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string request = std::string("GET ") + argv[2] + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const double rate = std::atof(argv[3]);
  const auto duration = std::chrono::duration<double>(std::atof(argv[4]));
  if (port <= 0 || rate <= 0 || duration.count() <= 0) {
    std::fprintf(stderr, "latency_probe: bad arguments\n");
    return 2;
  }
  const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));

  korvane::http::PreferShortSlices();
  auto connection = korvane::http::testing::Connection::Dial(port);
  if (!connection) {
    std::fprintf(stderr, "latency_probe: %s\n", connection.error().message().c_str());
    return 1;
  }
  std::vector<double> latencies_ms;
  int failures = 0;
  const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(duration);
  for (Clock::time_point next = Clock::now(); next < end; next += interval) {
    std::this_thread::sleep_until(next);
    const Clock::time_point start = Clock::now();
    bool ok = false;
    if (!connection->Send(request)) {
      auto response = connection->ReadResponse();
      ok = response && response->status == 200;
    }
    if (!ok) {
      ++failures;
      auto again = korvane::http::testing::Connection::Dial(port);
      if (again) *connection = std::move(*again);
      continue;
    }
    latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(latencies_ms.begin(), latencies_ms.end());
  std::printf("%.3f %.3f %.3f %zu %d\n", Percentile(latencies_ms, 0.50), Percentile(latencies_ms, 0.99),
              latencies_ms.empty() ? 0.0 : latencies_ms.back(), latencies_ms.size(), failures);
  return 0;
}

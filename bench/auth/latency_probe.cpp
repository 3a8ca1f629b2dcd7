// Measures the latency of one endpoint under light, paced traffic: one
// kept-alive connection sends a GET every 1/rate seconds for a while and
// prints "p50_ms p99_ms max_ms requests failures".
//
//   latency_probe PORT PATH RATE SECONDS
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench/support/paced_probe.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: latency_probe PORT PATH RATE SECONDS\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const double rate = std::atof(argv[3]);
  const double seconds = std::atof(argv[4]);
  if (port <= 0 || rate <= 0 || seconds <= 0) {
    std::fprintf(stderr, "latency_probe: bad arguments\n");
    return 2;
  }
  using std::chrono::duration;
  using std::chrono::duration_cast;
  using std::chrono::steady_clock;
  const korvane::bench::ProbeResult result =
      korvane::bench::PacedGet(port, argv[2], duration_cast<steady_clock::duration>(duration<double>(1.0 / rate)),
                               duration_cast<steady_clock::duration>(duration<double>(seconds)));
  const std::vector<double>& latencies = result.latencies_ms;
  std::printf("%.3f %.3f %.3f %zu %d\n", korvane::bench::Percentile(latencies, 0.50),
              korvane::bench::Percentile(latencies, 0.99), latencies.empty() ? 0.0 : latencies.back(),
              latencies.size(), result.failures);
  return 0;
}

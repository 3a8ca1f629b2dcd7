// Counter and Gauge: the numbers of the hot paths. Each is one atomic; an
// update is one relaxed read-modify-write, with no lock and no allocation,
// safe from any thread. A scrape reads them with relaxed loads: every value
// it sees was true at some moment, and values of different series are not
// read at one instant.
#pragma once

#include <atomic>
#include <cstdint>

namespace korvane::metrics {

// A count that only goes up (requests served, jobs claimed).
class Counter {
 public:
  void Inc(uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
  uint64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> value_{0};
};

// A level that goes up and down (streams open now).
class Gauge {
 public:
  void Add(int64_t n) { value_.fetch_add(n, std::memory_order_relaxed); }
  void Set(int64_t v) { value_.store(v, std::memory_order_relaxed); }
  int64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> value_{0};
};

}  // namespace korvane::metrics

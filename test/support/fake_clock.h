// A wall clock that stands still until a test moves it, for code that takes
// its time from a `std::function<time_point()>`. Header-only.
//
//   testsupport::FakeClock clock;
//   Store store(clock.AsClock());
//   clock.now += std::chrono::minutes(5);
#pragma once

#include <chrono>
#include <functional>

namespace korvane::testsupport {

struct FakeClock {
  using Time = std::chrono::system_clock::time_point;

  Time now = Time(std::chrono::seconds(1'700'000'000));
  // Reads `now`; the clock must outlive what holds the function.
  std::function<Time()> AsClock() {
    return [this] { return now; };
  }
};

}  // namespace korvane::testsupport

// Instants of the domain and the clock that produces them. Services and
// in-memory stores take a Clock so tests can fix "now".
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace korvane::domain {

using Time = std::chrono::system_clock::time_point;
using OptionalTime = std::optional<Time>;
using Clock = std::function<Time()>;

// The wall clock.
inline Time SystemNow() { return std::chrono::system_clock::now(); }
inline Clock SystemClock() { return &SystemNow; }

}  // namespace korvane::domain

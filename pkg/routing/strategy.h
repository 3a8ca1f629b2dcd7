// How a request is spread over an ordered list of interchangeable providers.
#pragma once

#include <string>
#include <string_view>

namespace korvane::routing {

// The strategy's text is its value; "" is read as "primary-only".
using Strategy = std::string;

// Call the first provider only.
inline constexpr std::string_view kPrimaryOnly = "primary-only";
// Try providers in order until one succeeds, skipping those in cooldown, and
// always trying the last one.
inline constexpr std::string_view kFallback = "fallback";
// Call one provider per request, rotating through the list.
inline constexpr std::string_view kRoundRobin = "round-robin";

// True for exactly the three strategies above.
bool IsValidStrategy(std::string_view strategy);

}  // namespace korvane::routing

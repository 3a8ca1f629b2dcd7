// Comparison of secrets (codes, link tokens) that an attacker may probe.
#pragma once

#include <string_view>

namespace korvane::auth {

// True when both texts are equal. The time taken depends only on the lengths,
// never on where the texts first differ.
bool SecretsEqual(std::string_view a, std::string_view b);

}  // namespace korvane::auth

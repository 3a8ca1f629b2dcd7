// Short device labels ("Chrome on Android") for session lists.
#pragma once

#include <string>
#include <string_view>

namespace korvane::auth {

// The browser and system named by a User-Agent header: "<browser> on
// <system>", either one alone, or "Unknown device".
std::string ParseDeviceLabel(std::string_view user_agent);

}  // namespace korvane::auth

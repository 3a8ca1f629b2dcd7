// Random (version 4) UUIDs from the system's cryptographic source, for the
// identifiers of records (jobs, messages, media objects, examples).
#pragma once

#include <string>
#include <string_view>

namespace korvane::uuid {

// Lower-case hyphenated form: "1b4e28ba-2fa1-41d2-883f-0016d3cca427". A
// failing random source stops the process.
std::string NewUUID();

// True for the hyphenated 36-character form (either letter case).
bool IsUUID(std::string_view text);

}  // namespace korvane::uuid

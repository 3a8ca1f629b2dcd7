// Fast random (version 4) UUIDs for request and trace identifiers. For the
// identifiers of records, and anything a caller must not guess, use
// uuid::NewUUID (pkg/uuid), which reads the cryptographic source each time.
//
// Built for the request path: a per-thread generator seeded from the system's
// cryptographic source, no lock and no system call per identifier. The values
// are unpredictable enough to correlate log lines, but they are not secrets;
// never use them as tokens or codes.
#pragma once

#include <string>

namespace korvane::middleware {

// A new random UUID in its lower-case hyphenated form
// ("1b4e28ba-2fa1-41d2-883f-0016d3cca427").
std::string NewFastUUID();

}  // namespace korvane::middleware

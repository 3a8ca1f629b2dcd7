// Where the tests find the browser that scripts/install-deps installs; a test
// that needs it skips when it is not there.
#pragma once

namespace korvane::testsupport {

inline constexpr const char* kChromium = "/usr/bin/chromium";

}  // namespace korvane::testsupport

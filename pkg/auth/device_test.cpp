/*
 * Checks ParseDeviceLabel against a table of User-Agent strings and expected labels, including
 * agents that name several browsers or systems.
 */
#include <gtest/gtest.h>

#include "pkg/auth/device.h"

namespace korvane::auth {
namespace {

TEST(DeviceLabelTest, NamesBrowserAndSystem) {
  struct Case {
    const char* user_agent;
    const char* label;
  };
  // The Chromium row expects the system alone: "Chromium" rules out Chrome, and "Chrome" rules out
  // Safari, so no browser is found. The Edge row also holds "Chrome/" and "Safari/" and passes
  // because Edge is tested first.
  const Case cases[] = {
      {"", "Unknown device"},
      {"curl/8.0", "Unknown device"},
      {"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile "
       "Safari/537.36",
       "Chrome on Android"},
      {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chromium/119.0 Chrome/119.0 "
       "Safari/537.36",
       "Linux"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 "
       "Safari/537.36 Edg/120.0",
       "Edge on Windows"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "Version/17.0 Mobile/15E148 Safari/604.1",
       "Safari on iPhone"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 14.0; rv:121.0) Gecko/20100101 Firefox/121.0", "Firefox on macOS"},
      {"Opera/9.80 (J2ME/MIDP; Opera Mini)", "Opera"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDeviceLabel(c.user_agent), c.label) << c.user_agent;
}

}  // namespace
}  // namespace korvane::auth

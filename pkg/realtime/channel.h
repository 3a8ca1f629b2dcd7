// Who may follow which channel: the caller's own "user:<id>" channel, or a
// named "channel:<name>" with a name of 1 to 64 of [a-z0-9_-]. The event
// endpoint and the stream tickets apply the same rule.
#pragma once

#include <string_view>

namespace korvane::realtime {

enum class ChannelAccess {
  kAllowed,
  kMissing,    // no channel given
  kMalformed,  // neither form
  kForbidden,  // another user's "user:" channel
};

// The verdict for `channel` asked by the signed-in user `caller_id`.
ChannelAccess CheckChannel(std::string_view channel, std::string_view caller_id);

// The refusal's text, as the event endpoint answers it ("" for kAllowed).
std::string_view RefusalText(ChannelAccess access);

}  // namespace korvane::realtime

/*
 * Decides whether a user may follow a channel from the two strings alone, with no lookup or shared
 * state. CheckChannel gives the verdict and RefusalText turns it into the answer's text.
 */
#include "pkg/realtime/channel.h"

#include <cstddef>

namespace korvane::realtime {
namespace {

constexpr std::string_view kUserPrefix = "user:";
constexpr std::string_view kNamedPrefix = "channel:";
constexpr size_t kMaxNameLength = 64;

// 1 to kMaxNameLength characters, each a lower-case letter, a digit, "_" or
// "-", or also an upper-case letter when `upper` (user identifiers).
bool IsName(std::string_view name, bool upper) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                    (upper && c >= 'A' && c <= 'Z');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

ChannelAccess CheckChannel(std::string_view channel, std::string_view caller_id) {
  if (channel.empty()) return ChannelAccess::kMissing;
  if (channel.starts_with(kUserPrefix)) {
    const std::string_view id = channel.substr(kUserPrefix.size());
    // The form is checked before the owner, so "user:" with no id is malformed even when caller_id
    // is empty.
    if (!IsName(id, true)) return ChannelAccess::kMalformed;
    // The match is exact, case included: caller "Ab1" may follow "user:Ab1", while "user:ab1" is
    // forbidden.
    return id == caller_id ? ChannelAccess::kAllowed : ChannelAccess::kForbidden;
  }
  // Upper case is refused here, so "channel:Jobs" falls through to malformed.
  if (channel.starts_with(kNamedPrefix) && IsName(channel.substr(kNamedPrefix.size()), false)) {
    return ChannelAccess::kAllowed;
  }
  return ChannelAccess::kMalformed;
}

std::string_view RefusalText(ChannelAccess access) {
  switch (access) {
    case ChannelAccess::kAllowed:
      return "";
    case ChannelAccess::kMissing:
      return "channel parameter required";
    case ChannelAccess::kMalformed:
      return "channel must be user:<id> or channel:<id>";
    case ChannelAccess::kForbidden:
      return "forbidden: not your channel";
  }
  return "";
}

}  // namespace korvane::realtime

// Lenient readers of job payload values. A payload built in this process
// holds integers; one that went through JSON text may hold the same numbers
// as floating-point values. Both read the same here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/queue/job.h"

namespace korvane::queue {

// The text under key; "" when the key is missing or holds anything but text.
std::string PayloadString(const Payload& payload, std::string_view key);

// The number under key, a fraction truncated toward zero; nullopt when the
// key is missing, holds no number, or the number is out of range.
std::optional<int64_t> PayloadInt(const Payload& payload, std::string_view key);

}  // namespace korvane::queue

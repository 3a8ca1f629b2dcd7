// The default display name and the handle of a new persona.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::service {

// The first three words of the description (split at runs of white space),
// each with its first character upper-cased, joined by single blanks and cut
// to at most 50 bytes at the end of a whole character.
std::string GeneratePersonaName(std::string_view description);

// The name trimmed and lower-cased, every run of characters outside a-z and
// 0-9 replaced by "_", "_" trimmed from both ends, cut to 40 bytes (trailing
// "_" trimmed again), then "_" and unix_millis modulo 100000.
std::string GenerateHandle(std::string_view name, int64_t unix_millis);

}  // namespace korvane::service

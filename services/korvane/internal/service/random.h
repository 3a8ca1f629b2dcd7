// Identifiers and secrets drawn from the system's cryptographic random source.
// A failing source stops the process: nothing may go on with a weak value.
#pragma once

#include <string>

namespace korvane::service {

// 16 random bytes as 32 lower-case hexadecimal digits.
std::string GenerateID();
// The same form, for magic-link and password-reset tokens.
inline std::string GenerateHexToken() { return GenerateID(); }
// A uniformly random number below 1,000,000 as exactly six digits.
std::string GenerateOTP();

}  // namespace korvane::service

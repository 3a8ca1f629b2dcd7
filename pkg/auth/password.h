// Password hashing (bcrypt) and the password strength rule.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"

namespace korvane::auth {

inline constexpr int kBcryptCost = 12;
inline constexpr size_t kMinPasswordLength = 8;   // bytes
inline constexpr size_t kMaxPasswordLength = 72;  // bytes; the most bcrypt uses

// The standard 60-character "$2b$<cost>$" bcrypt hash with a fresh random
// 16-byte salt. Passwords longer than 72 bytes are refused rather than
// silently truncated. Production always uses kBcryptCost; tests pass a lower
// cost (4 is the least bcrypt accepts) to stay fast.
Result<std::string> HashPassword(std::string_view password, int cost = kBcryptCost);

// True when `hash` is a bcrypt hash of `password`. An empty or malformed hash
// never matches. The comparison takes constant time.
bool CheckPassword(std::string_view password, std::string_view hash);

// None, or one of ErrPasswordTooShort, ErrPasswordTooLong, ErrPasswordWeak:
// at least 8 and at most 72 bytes, with at least one uppercase letter, one
// lowercase letter and one decimal digit by Unicode category.
Error ValidatePasswordStrength(std::string_view password);

}  // namespace korvane::auth

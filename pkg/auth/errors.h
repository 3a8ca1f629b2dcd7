// Errors of token validation and the password rule. Sentinels: test with
// errors::Is, which sees through wrapping.
#pragma once

#include "pkg/errors/error.h"

namespace korvane::auth {

extern const Error ErrInvalidToken;      // "invalid token"
extern const Error ErrExpiredToken;      // "token expired"
extern const Error ErrInvalidClaims;     // "invalid claims"
extern const Error ErrPasswordTooShort;  // "password must be at least 8 characters"
extern const Error ErrPasswordTooLong;   // "password must be at most 72 characters"
extern const Error ErrPasswordWeak;      // "password must contain at least one uppercase letter, ..."

}  // namespace korvane::auth

/*
 * Defines the error values of the token and password checks as namespace-scope objects, so static
 * initializers in other source files must not rely on them being ready.
 */
#include "pkg/auth/errors.h"

namespace korvane::auth {

const Error ErrInvalidToken = errors::New("invalid token");
const Error ErrExpiredToken = errors::New("token expired");
const Error ErrInvalidClaims = errors::New("invalid claims");
const Error ErrPasswordTooShort = errors::New("password must be at least 8 characters");
const Error ErrPasswordTooLong = errors::New("password must be at most 72 characters");
const Error ErrPasswordWeak = errors::New(
    "password must contain at least one uppercase letter, one lowercase letter, and one number");

}  // namespace korvane::auth

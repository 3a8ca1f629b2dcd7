// Domain errors shared by services, repositories and handlers. Each is a
// sentinel: test for it with errors::Is, which sees through wrapping.
#pragma once

#include "pkg/errors/error.h"

namespace korvane::domain {

extern const Error ErrNotFound;               // "not found"
extern const Error ErrExampleNotFound;        // "example not found"
extern const Error ErrDuplicateExample;       // "example with this name already exists"
extern const Error ErrInvalidExampleName;     // "invalid example name"
extern const Error ErrExampleStoreFull;       // "example store is full"
extern const Error ErrUserNotFound;           // "user not found"
extern const Error ErrDuplicateEmail;         // "email already registered"
extern const Error ErrInvalidCredentials;     // "invalid email or password"
extern const Error ErrSessionNotFound;        // "session not found"
extern const Error ErrSessionRevoked;         // "session has been revoked"
extern const Error ErrInvalidAuthCode;        // "invalid or expired code"
extern const Error ErrTooManyAttempts;        // "too many attempts"
extern const Error ErrWeakPassword;           // "password does not meet requirements"
extern const Error ErrUserSuspended;          // "account is suspended"
extern const Error ErrRegistrationDisabled;   // "registration is disabled"
extern const Error ErrNameTooLong;            // "name exceeds maximum length"
extern const Error ErrEmailTooLong;           // "email exceeds maximum length"
extern const Error ErrInvalidAvatarURL;       // "avatar URL must use http or https"
extern const Error ErrPersonaNotFound;        // "persona not found"
extern const Error ErrDuplicateHandle;        // "persona with this handle already exists"

}  // namespace korvane::domain
